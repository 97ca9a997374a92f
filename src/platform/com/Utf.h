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

// The same, with a two-byte sequence (every Cyrillic letter) read here: converters of whole texts
// call it for every letter.
inline size_t DecodeUtf8Inline(std::string_view s, size_t i, char32_t& c) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0xC2 && b <= 0xDF && i + 1 < s.size() &&
        (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        c = (char32_t{b & 0x1Fu} << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3Fu);
        return 2;
    }
    return DecodeUtf8(s, i, c);
}

// Appends the UTF-8 form of `s` to `out`.
void AppendUtf8(std::string& out, std::u16string_view s);

// Writes the UTF-16 form of `s` to `out`, which must have room for s.size() units (never more
// are needed), and returns the number of units written. Lets a BSTR be filled in place.
size_t Utf8ToUtf16Into(std::string_view s, char16_t* out);

}  // namespace com
