// The series and number of an identity document against the pattern of its kind, in the
// notation of the identity-document book (KONTSER of SPDUL.DBF). A pattern is read character by
// character:
//
//   9   one digit 0-9
//   0   one digit, or nothing
//   Б   one Cyrillic capital letter (А-Я, Ё)
//   R   a Roman number 1 to 399 written in the Latin capitals I, V, X, L, C in its usual form
//       (IV, not IIII), the series of a Soviet passport
//   S   any one character, or nothing: 25 × S is free text of up to 25 characters
//   any other character stands for itself (blank, hyphen, ...)
//
// So "99 99 999999" takes "45 06 123456" but not "4506123456", "R-ББ 999999" takes
// "IV-АБ 123456", and "ББ 0999999" takes both "АБ 1234567" and "АБ 123456".
//
// What a caller may rely on: the whole number must be used up by the whole pattern; texts are
// UTF-8 and compared as characters (a byte that is no well-formed character matches only S and
// itself); an empty pattern takes only an empty number; a pattern of more than kMaxPattern
// characters takes nothing. The work is bounded by the product of the two lengths.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarnwick {

inline constexpr size_t kMaxPattern = 256;

bool FitsPattern(std::string_view number, std::string_view pattern);

// True when the whole text is a Roman number 1 to 399 in its usual form.
bool IsRomanNumber(std::u32string_view text);

}  // namespace tarnwick
