// A column of a DBF table and the decoding of its stored bytes.
// What a caller may rely on: the decoders never read outside the bytes they are given and never
// throw; a value that cannot be read (blanks, '*' from an overflow, NUL bytes, garbage) is
// "no value" (nullopt or the empty date), never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dbf/Date.h"

namespace dbf {

// The field types the library knows; any other type letter is kept as it is and read as raw bytes.
namespace FieldType {
inline constexpr char Character = 'C';
inline constexpr char Numeric = 'N';
inline constexpr char Float = 'F';
inline constexpr char Date = 'D';
inline constexpr char Logical = 'L';
inline constexpr char Integer = 'I';   // Visual FoxPro: 4-byte signed little-endian
inline constexpr char Memo = 'M';      // the block number of a text in the memo file
inline constexpr char General = 'G';   // FoxPro: the block number of an OLE object
inline constexpr char Picture = 'P';   // FoxPro: the block number of a picture
inline constexpr char Double = 'B';    // Visual FoxPro: 8-byte double (dBase: a memo block)
inline constexpr char Currency = 'Y';  // Visual FoxPro: 8-byte count of ten-thousandths
}  // namespace FieldType

struct Field {
    std::string name;  // upper case as stored, without the NUL padding
    char type = 'C';
    uint16_t length = 0;  // bytes in the record
    uint8_t decimals = 0;
    uint32_t offset = 0;  // from the start of the record; the deletion flag is byte 0
    uint8_t flags = 0;    // Visual FoxPro field flags (0x02 nullable)

    // True for the types whose value is a number (N, F, I, B in Visual FoxPro tables, Y).
    bool IsNumeric(bool visualFoxPro) const;
    // True for the types whose value lives in the memo file (M, G, P, and B outside Visual
    // FoxPro); their record bytes are a block number.
    bool IsMemo(bool visualFoxPro) const;
};

// ASCII number as N and F fields hold it: blanks around, optional sign, digits, one '.' (a ','
// is accepted too), an exponent for F. nullopt for blanks, '*', NUL bytes inside, or anything else.
std::optional<double> ParseNumber(std::string_view bytes);
// T t Y y give true, F f N n false; '?', blank and anything else no value.
std::optional<bool> ParseLogical(std::string_view bytes);
// 4-byte little-endian signed integer (I fields); nullopt when fewer bytes are given.
std::optional<int32_t> ParseInteger(std::string_view bytes);
// 8-byte little-endian IEEE double (B fields of Visual FoxPro).
std::optional<double> ParseDouble(std::string_view bytes);
// 8-byte little-endian count of ten-thousandths (Y fields).
std::optional<double> ParseCurrency(std::string_view bytes);

// `v` with exactly `decimals` (0 to 15) digits after a "." whatever the process locale says (DBF
// files and keys never carry the locale's decimal comma). Rounds the decimal number that `v`
// stands for, its shortest form, half away from zero for either sign: 2.675 to two decimals is
// "2.68", -2.5 to none is "-3", and -0.001 to two is "0.00". Infinities and NaN give "inf",
// "-inf" and "nan".
std::string FormatFixed(double v, int decimals);
// The shortest text that reads back as `v` ("12", "0.5"), locale-independent.
std::string FormatShortest(double v);

}  // namespace dbf
