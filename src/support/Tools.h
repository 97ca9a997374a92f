// The string and value utilities every part of the component uses. Text is UTF-8; the rules
// that speak of "characters up to code 32" act on those bytes, which UTF-8 never uses inside a
// multi-byte character. Positions and item numbers count from 1. Nothing here throws.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Variant.h"

namespace norvane {

// ---- comparison and cleaning -------------------------------------------------------------

// The text without any byte below 32 (tab, CR, LF removed, not turned into blanks), then
// without the bytes up to 32 at both ends.
std::string CleanText(std::string_view text);

// caseSensitive: byte for byte. Otherwise: the same length and equal after folding only the
// Latin letters a-z to upper case (Cyrillic letters must match exactly).
// (The lengths are told apart inline, since most names asked about differ in length from the
// one they are compared with; SameLengthString compares texts of the same length.)
bool SameLengthString(std::string_view a, std::string_view b, bool caseSensitive);
inline bool SameString(std::string_view a, std::string_view b, bool caseSensitive = false) {
    return a.size() == b.size() && SameLengthString(a, b, caseSensitive);
}

// ---- delimited texts ---------------------------------------------------------------------

// Clears `target`, then cuts `text` at every occurrence of `separator`, left to right; each
// piece trimmed of bytes up to 32 when `trim`; an empty piece left out when `skipEmpty`.
// A text without the separator (or an empty separator) gives one item.
void SplitString(std::string_view text, std::string_view separator,
                 std::vector<std::string>& target, bool trim, bool skipEmpty);

// Item N of the text split at "|" (trimmed, empty items kept); "" when there are fewer.
std::string GetPipeItem(std::string_view text, int n);

// The N-th piece between separators, untrimmed; "" for N < 1 or when there are fewer pieces.
std::string GetDelimitedItem(std::string_view text, char separator, int n);
// 1 + the number of separators (an empty text gives 1).
int CountDelimitedItems(std::string_view text, char separator);

// Comma text: leading bytes 1-32 skipped; an item is a double-quoted string ("" inside stands
// for one ", commas and blanks belong to it) or a run of bytes that are neither "," nor 1-32;
// after an item bytes 1-32 are skipped and one comma, with the blanks behind it, consumed;
// a comma that is the last character adds one empty item; ",," encloses an empty item. So
// blanks separate items as commas do: "А Б,В" has three items. A NUL byte ends the text.
std::vector<std::string> CommaItems(std::string_view text);
// Item N of the comma text; "" when there are fewer.
std::string GetCommaItem(std::string_view text, int n);
// The number of items of the comma text (an empty text gives 0).
int CountCommaItems(std::string_view text);

// ---- fixed-width texts (widths count characters, never cutting inside one) ----------------

// N blanks; "" for N <= 0.
std::string Spaces(int n);
// Shorter than `width`: the text padded with blanks to exactly `width` characters; otherwise
// its first `width` characters.
std::string FitWidth(std::string_view text, int width);
// Shorter than `width`: `pad` put in front (width - length) times; otherwise unchanged.
std::string PadLeft(std::string_view text, int width, std::string_view pad);

// ---- small texts ---------------------------------------------------------------------------

// True when `text` equals one of `list` byte for byte; false for an empty list.
bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> list);
bool IsOneOf(std::string_view text, std::span<const std::string> list);

// The text without the characters of codes up to 32 (blanks, tabs, line ends, NULs) at either
// end: how folders, keys and list items are trimmed.
std::string_view TrimBlanks(std::string_view text);

// The text with every "'" deleted.
std::string RemoveApostrophes(std::string_view text);
// The text with every CR LF pair made one blank (a lone CR or LF stays): how the error sinks
// put a multi-line message on one line.
std::string CrLfToBlank(std::string_view text);

// The decimal separator of the regional settings in force (nvlocale), one character.
std::string LocaleDecimalSeparator();
// When the regional separator is ",", every "." becomes ","; otherwise every "," becomes ".".
std::string NormalizeDecimalSeparator(std::string_view text);

// Creates or replaces `fileName` with the text in windows-1251 followed by CR LF. True on
// success, false on any failure.
bool SaveTextToFile(std::string_view text, const std::string& fileName);

// ---- money: a 64-bit count of ten-thousandths ----------------------------------------------

inline constexpr int64_t kMoneyScale = 10000;

// VT_R8, VT_R4: rounded to four places (half away from zero, from the shortest decimal form
// of the value, so 0.00005 gives 1); VT_CY: as held; a string: "" gives 0, otherwise it is
// rewritten by NormalizeDecimalSeparator and parsed exactly with the regional separator; every
// other kind (Null, Empty, integers, dates, booleans) gives 0; any failure (not a number,
// out of range, NaN) gives 0. By-reference values are followed.
int64_t VarToMoney(const com::Variant& value);
// sum + amount, held at the bound of the money type (about 922 trillion roubles either way)
// once the true sum is past it, rather than wrapping round to an amount it is not.
inline int64_t AddMoney(int64_t sum, int64_t amount) {
    int64_t total;
    if (__builtin_add_overflow(sum, amount, &total)) return amount > 0 ? INT64_MAX : INT64_MIN;
    return total;
}
// VarToMoney of the automation string of a well-formed UTF-8 text, read from the text itself.
int64_t TextToMoney(std::string_view text);

// Exact parse of a decimal number: blanks around it allowed, an optional sign, digits with at
// most one `decimalSeparator`, an optional exponent (e or E, optional sign, digits); more than
// four decimals are rounded half away from zero. False (and `out` untouched) when the text is
// not such a number or the amount is out of the 64-bit range.
bool ParseMoney(std::string_view text, std::string_view decimalSeparator, int64_t& out);

// The amount in general form: no trailing zeros after the separator, no separator for whole
// amounts, at most 15 significant digits (rounded half away from zero), no thousands
// separators; "-" for negatives. Example: 12345000 with "," gives "1234,5"; 0 gives "0".
std::string MoneyToText(int64_t amount, std::string_view decimalSeparator);
// The same with the regional decimal separator.
std::string MoneyToText(int64_t amount);

// ---- values --------------------------------------------------------------------------------

// True when every value is Null (by-reference values followed); true for an empty list.
bool AllNull(std::span<const com::Variant> values);
bool AllNull(std::initializer_list<com::Variant> values);

// True for Null and for a string equal to ""; false for everything else (a blank included).
bool IsBlank(const com::Variant& value);

}  // namespace norvane
