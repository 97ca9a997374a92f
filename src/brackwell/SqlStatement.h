// The recogniser of the statements the storage manager accepts: the INSERT and DELETE forms the
// checking component builds, and nothing else. Outside text never reaches the database as SQL:
// a statement is taken apart here into a table name, column names and literal values, and the
// backend binds the values into statements of its own.
//
// Accepted forms (keywords in any letter case, blanks, tabs and line breaks between tokens):
//     INSERT INTO <name> (<name>,<name>,...) VALUES (<literal>,<literal>,...)
//     DELETE FROM <name> WHERE <name>=<integer>
// A <name> is a letter or "_" followed by letters, digits and "_", at most 128 characters;
// letters are the Latin ones and the Cyrillic ones (U+0400-U+04FF). A <literal> is
//     'text'   with '' standing for one apostrophe (the text is UTF-8)
//     123, -45                        an integer (64-bit)
//     1.5, -0.25, 1.5E-6, 2E+20       a real number (C locale, "." as the separator)
//     NULL                            no value
// The number of literals must equal the number of columns, a column may be named once only
// (Latin letters compared without regard to case, as the database does), and nothing may follow
// the closing parenthesis or the integer of the DELETE form, not even ";".
//
// What a caller may rely on: Parse never throws anything but StatementError, whose position is
// the 1-based character (not byte) offset of the fault in the statement and whose text is Russian.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brackwell {

struct SqlValue {
    enum class Kind : unsigned char { Null, Integer, Real, Text };
    Kind kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string text;
};

class StatementError : public std::runtime_error {
public:
    StatementError(const std::string& text, int32_t position)
        : std::runtime_error(text), position_(position) {}
    int32_t position() const { return position_; }

private:
    int32_t position_;
};

// One recognised statement. The object is meant to be reused: Parse keeps the capacity of its
// vectors and strings, so that a stream of statements of the same shape allocates nothing.
class SqlStatement {
public:
    enum class Kind : unsigned char { Insert, Delete };

    // Replaces the contents with the statement `sql`; throws StatementError when it is not one
    // of the accepted forms (the contents are then unspecified).
    void Parse(std::string_view sql);

    Kind kind() const { return kind_; }
    const std::string& table() const { return table_; }
    // INSERT: the columns and their values, in the order of the statement.
    size_t size() const { return count_; }
    const std::string& column(size_t i) const { return columns_[i]; }
    const SqlValue& value(size_t i) const { return values_[i]; }
    // The index of a column (Latin letters without regard to case), -1 when absent.
    int IndexOf(std::string_view column) const;
    // DELETE: the column of the condition and its number.
    const std::string& whereColumn() const { return whereColumn_; }
    int64_t whereValue() const { return whereValue_; }

private:
    Kind kind_ = Kind::Insert;
    std::string table_;
    std::vector<std::string> columns_;
    std::vector<SqlValue> values_;
    size_t count_ = 0;
    std::string whereColumn_;
    int64_t whereValue_ = 0;
};

// Latin letters compared without regard to case, everything else byte for byte: the way the
// database compares table and column names, and the way the component compares its names.
bool SameSqlName(std::string_view a, std::string_view b);

}  // namespace brackwell
