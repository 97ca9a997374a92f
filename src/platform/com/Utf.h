// UTF-8 (the program's text) and UTF-16 (BSTR, OLECHAR) conversions.
// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates become U+FFFD. Never throws.
#pragma once

#include <string>
#include <string_view>

namespace com {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::string Utf16ToUtf8(const char16_t* s);  // NUL-terminated; null pointer gives ""

}  // namespace com
