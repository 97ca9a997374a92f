// UTF-8 (the program's text) and UTF-16 (BSTR, OLECHAR) conversions.
// Invalid UTF-8 bytes become U+FFFD; unpaired surrogates become U+FFFD. Never throws.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace com {

std::u16string Utf8ToUtf16(std::string_view s);
std::string Utf16ToUtf8(std::u16string_view s);
std::string Utf16ToUtf8(const char16_t* s);  // NUL-terminated; null pointer gives ""

// Decodes the UTF-8 character at s[i] into `c` and returns its length; 0 when the bytes there
// are no well-formed character (a bad or cut sequence, an overlong form, a surrogate).
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& c);

// Appends the UTF-8 form of `s` to `out`.
void AppendUtf8(std::string& out, std::u16string_view s);

// Writes the UTF-16 form of `s` to `out`, which must have room for s.size() units (never more
// are needed), and returns the number of units written. Lets a BSTR be filled in place.
size_t Utf8ToUtf16Into(std::string_view s, char16_t* out);

}  // namespace com
