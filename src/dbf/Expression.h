// xBase expressions over the fields of a table: index keys, search conditions and the result
// expressions of reference-book searches. Compiled once, evaluated many times.
//
// The language: field names (letter case ignored); text literals in '...', "..." and [...];
// numbers; .T. and .F.; + and - on text (- moves the left operand's trailing blanks to the end),
// numbers and dates; * / %; comparisons = == <> # != < <= > >= and $ (substring); .AND., .OR.,
// .NOT. (also !); parentheses; and the functions ALLTRIM, TRIM, RTRIM, LTRIM, UPPER, LOWER
// (Cyrillic included, in the table's code page), SUBSTR, LEFT, RIGHT, STR, VAL, DTOS, EMPTY, IIF,
// LEN, INT, DELETED, RECNO. A function name may be cut to four letters or more (ALLT, SUBS, EMPT).
//
// Text compares as xBase does with SET EXACT OFF: a = b when a begins with b (a shorter a is
// padded with blanks); == is true when both are equal after padding the shorter with blanks;
// ordering pads the shorter with blanks and compares bytes.
//
// What a caller may rely on:
// - Compile checks the whole expression, field names and operand types included, and throws
//   dbf::Error with the text of the expression and the position of the fault. It refuses a
//   number no double holds, a constant position, length, count or number of decimals outside
//   int's range (SUBSTR(KOD, 9999999999, 2)), and nesting deeper than 256 levels, so that no
//   text, whoever wrote it into an index file, makes compiling or evaluating misbehave. Computed
//   positions and lengths are clamped to int's range when they are used.
// - STR() rounds halves away from zero for either sign (STR(-2.5) is "-3"), on the decimal value
//   the number stands for (FormatFixed).
// - Text values are bytes in the table's code page; literals are converted to it at compile time.
//   Value::ToUtf8 gives the caller's form.
// - A memo field gives the text of its memo, read from the table's memo file (which the
//   expression keeps open); over a bare field list (no table) a memo field does not compile.
// - Evaluate never reads outside the record it is given or the memo file; it throws dbf::Error,
//   naming the expression and the record, on division by zero, on a date computed past the year
//   9999 or before the year 1, on a memo that runs outside its file, and on a record shorter than
//   the fields it reads.
// - An Expression keeps scratch values of its own: evaluate one object on one thread at a time
//   (compile one per thread for parallel work). Moving it is cheap.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Field.h"
#include "dbf/Value.h"
#include "platform/locale/CodePage.h"

namespace dbf {

class MemoFile;
class Table;

namespace detail {
struct Node;
}

class Expression {
public:
    static Expression Compile(std::string_view text, const Table& table);
    static Expression Compile(std::string_view text, const std::vector<Field>& fields,
                              nvlocale::CodePage cp, bool visualFoxPro = false);

    Expression(Expression&&) noexcept;
    Expression& operator=(Expression&&) noexcept;
    ~Expression();

    const std::string& Text() const { return text_; }
    ValueType Type() const;
    // The width of a character result when it is the same for every record (a field, SUBSTR with
    // constant bounds, a concatenation of such), -1 when it varies (ALLTRIM).
    int Width() const;
    nvlocale::CodePage CodePage() const { return cp_; }

    // `record` is the whole record with its deletion flag at byte 0.
    const Value& Evaluate(std::string_view record, uint32_t recno = 0) const;
    const Value& Evaluate(const Table& table, uint32_t recno) const;
    // Evaluate for a logical expression (conditions); throws when the expression is not logical.
    bool IsTrue(const Table& table, uint32_t recno) const;
    // The value as UTF-8 text (Value::ToUtf8 in the table's code page).
    std::string EvaluateUtf8(const Table& table, uint32_t recno) const;

private:
    Expression() = default;
    static Expression Compile(std::string_view text, const std::vector<Field>& fields,
                              nvlocale::CodePage cp, bool visualFoxPro,
                              std::shared_ptr<const MemoFile> memo);

    std::string text_;
    nvlocale::CodePage cp_ = nvlocale::CodePage::Cp866;
    uint32_t minRecordLength_ = 1;
    std::unique_ptr<detail::Node> root_;
    std::shared_ptr<const MemoFile> memo_;
};

}  // namespace dbf
