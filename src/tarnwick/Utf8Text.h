// The few UTF-8 operations the checking rules need: reading one character at a time, cutting a
// text to a byte budget without splitting a character, and comparing texts whatever the letter
// case of Latin and Cyrillic letters.
//
// What a caller may rely on:
//   - NextChar never reads past the text: a byte that starts no well-formed character (a stray
//     continuation byte, a truncated or over-long sequence, a surrogate) is read as one
//     character of its own, kInvalidChar, so every text is a sequence of characters.
//   - CutToFit returns a prefix that ends on a character boundary.
// Nothing here allocates except FoldCase, and nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// What NextChar gives for a byte that starts no well-formed character.
inline constexpr char32_t kInvalidChar = 0xFFFD;

// The character that starts at byte `at` of `text` (at < size); `at` moves past it.
char32_t NextChar(std::string_view text, size_t& at);

// The number of characters of `text`.
size_t CharCount(std::string_view text);

// The longest prefix of `text` of at most `maxBytes` bytes that ends on a character boundary.
std::string_view CutToFit(std::string_view text, size_t maxBytes);

// The text with Latin a-z and the Cyrillic letters of U+0430-U+045F made capitals (ё is Ё);
// every other character, and every byte that is no well-formed character, is kept as it is.
std::string FoldCase(std::string_view text);

inline bool IsAsciiDigit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool IsLatinLetter(char32_t c) {
    return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}
// The letters of the Cyrillic block of windows-1251: U+0400-U+045F, and Ґ ґ.
inline bool IsCyrillicLetter(char32_t c) {
    return (c >= 0x0400 && c <= 0x045F) || c == 0x0490 || c == 0x0491;
}
// А-Я and Ё.
inline bool IsCyrillicCapital(char32_t c) { return (c >= 0x0410 && c <= 0x042F) || c == 0x0401; }

}  // namespace tarnwick
