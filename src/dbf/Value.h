// The value of an xBase expression: text, number, date or logical.
// What a caller may rely on: `text` holds the bytes of a character value in the table's code page
// (it may point into the record, the expression or `storage`; copies of a Value stay valid on
// their own). A Value returned by Expression::Evaluate is valid until the next evaluation of the
// same expression.
#pragma once

#include <string>
#include <string_view>

#include "dbf/Date.h"
#include "platform/locale/CodePage.h"

namespace dbf {

enum class ValueType : unsigned char { Character, Numeric, Date, Logical };

class Value {
public:
    ValueType type = ValueType::Character;
    std::string_view text;  // Character
    double number = 0;      // Numeric
    Date date;              // Date
    bool logical = false;   // Logical
    std::string storage;    // owns `text` when it points nowhere else

    Value() = default;
    Value(const Value& o) { *this = o; }
    Value& operator=(const Value& o);

    // Sets `text` to a copy held in `storage`.
    void SetOwnedText(std::string_view bytes);
    // xBase EMPTY(): blank text (blanks, tabs, CR, LF, NULs), zero, the empty date, false.
    bool IsEmpty() const;
    // The value as UTF-8 text: character values converted from `cp`; numbers in the shortest
    // form with "." ("12", "0.5"); dates as YYYYMMDD (blank when empty); logicals as "T" or "F".
    std::string ToUtf8(nvlocale::CodePage cp) const;
};

// Text in the code page `cp` as UTF-16 (an automation string), the same characters ToUtf8 gives:
// one unit per byte, both code pages being single-byte within the BMP. `out` has room for
// bytes.size() units.
void CodePageToUtf16(std::string_view bytes, nvlocale::CodePage cp, char16_t* out);

}  // namespace dbf
