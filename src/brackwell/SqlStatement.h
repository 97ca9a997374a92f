// The recogniser of the statements the storage manager accepts: the INSERT and DELETE forms the
// checking component builds, the declaration of a table, and nothing else. Outside text never
// reaches the database as SQL: a statement is taken apart here into a table name, column names
// and literal values, and the backend quotes the names and binds the values into statements of
// its own.
//
// Accepted forms (keywords in any letter case, blanks, tabs and line breaks between tokens):
//     INSERT INTO <name> (<name>,<name>,...) VALUES (<literal>,<literal>,...)
//     DELETE FROM <name> WHERE <name>=<integer>
//     CREATE TABLE IF NOT EXISTS <name> (<name>,<name>,...)
// The last one declares a table: afterwards the table exists with at least these columns (a
// missing table is created, a column missing from an existing table is added; nothing that is
// there changes). A <name> is either plain: a letter or "_" followed by letters, digits and "_",
// letters being the Latin ones and the Cyrillic ones (U+0400-U+04FF); or quoted: "..." holding
// any characters but control characters, with "" standing for one double quote. Either kind has
// 1 to 128 characters (kMaxSqlNameChars). A <literal> is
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
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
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
// vectors and strings, so that a stream of statements of the same shape allocates nothing. It
// also keeps the text of the INSERT heads it has seen ("INSERT INTO t (a,b) VALUES (", up to 64
// of them) with their table and columns: a statement that begins with one of them byte for byte
// has only its values read, since a head reads the same whatever follows it.
class SqlStatement {
public:
    enum class Kind : unsigned char { Insert, Delete, Declare };

    SqlStatement();
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // Replaces the contents with the statement `sql`; throws StatementError when it is not one
    // of the accepted forms (the contents are then unspecified).
    void Parse(std::string_view sql);
    // The same for the statement as an automation string (UTF-16; an unpaired surrogate reads
    // as U+FFFD). After a kept head the values are read from the units as they are; anything
    // but their plain forms, and every new head, goes through the UTF-8 reader above, so that
    // both accept the same statements and report the same faults.
    void Parse(std::u16string_view sql);
    // The same, but the text values read after a kept head are converted to UTF-8 only by
    // ConvertTexts (their text is empty till then; kinds, numbers and columns are there at
    // once), so that a writer thread can do it. Refuses exactly what Parse refuses.
    void ParseDeferringTexts(std::u16string_view sql);
    void ConvertTexts();
    // The statement as the last ParseDeferringTexts (or Parse of UTF-16) received it; it moves
    // with Adopt, so that a statement handed to a writer carries its text without another copy.
    std::u16string_view text16() const { return wide_; }

    // Where a text value still to be converted is in the statement's UTF-16 text.
    struct TextSpan {
        size_t value;
        size_t from;
        size_t length;
        bool doubled;  // holds '' for an apostrophe
    };

    // Takes over the statement that `from` has just read, so that `from` can read the next one:
    // its values are swapped in; the table and columns of a kept head are shared (`from` must
    // then outlive this object, as the reader of a storage run outlives the statements it hands
    // to its writer), those of any other statement copied.
    void Adopt(SqlStatement& from);

    Kind kind() const { return kind_; }
    const std::string& table() const { return shape_->table; }
    // INSERT: the columns and their values, in the order of the statement. Declare: the columns
    // (no values).
    size_t size() const { return count_; }
    const std::string& column(size_t i) const { return shape_->columns[i]; }
    const SqlValue& value(size_t i) const { return values_[i]; }
    // The index of a column (Latin letters without regard to case), -1 when absent.
    int IndexOf(std::string_view column) const;
    // An INSERT whose head is kept: a number that stands for its table and columns, the same
    // for every statement of that head, never reused for another one in the process (heads of
    // other SqlStatement objects included). 0 when the head is not kept.
    uint64_t shapeId() const { return shape_->id; }
    // DELETE: the column of the condition and its number.
    const std::string& whereColumn() const { return whereColumn_; }
    int64_t whereValue() const { return whereValue_; }

private:
    struct Shape {
        std::string head;       // the statement's text up to the "(" after VALUES
        std::u16string head16;  // the same as UTF-16
        std::string table;
        std::vector<std::string> columns;
        uint64_t id = 0;
    };
    // Enough for every combination of present columns a file's tables show; a statement of a
    // head not kept is parsed whole and written while its caller waits.
    static constexpr size_t kMaxShapes = 1024;
    // The kept head a statement begins with: its text up to ") VALUES (", the form the
    // component builds (other forms are parsed whole).
    // Only a head followed by values is found.
    Shape* KeptHead(std::string_view sql);
    Shape* KeptHead(std::u16string_view sql);

    Kind kind_ = Kind::Insert;
    Shape scratch_;  // the table and columns of a statement whose head is not kept
    std::vector<std::unique_ptr<Shape>> shapes_;
    // The kept heads by their length: a statement's candidates are the few of its head's length.
    std::unordered_map<size_t, std::vector<Shape*>> byLength_;
    std::unordered_map<size_t, std::vector<Shape*>> byLength16_;
    // The heads matched last: the statements of a certificate's tables come round again.
    Shape* recent16_[4] = {};
    unsigned nextRecent16_ = 0;
    Shape* shape_ = &scratch_;
    std::vector<SqlValue> values_;
    std::u16string wide_;          // the statement as received in UTF-16 (texts_ refer to it)
    std::vector<TextSpan> texts_;  // values of ParseDeferringTexts not converted yet
    size_t count_ = 0;
    std::string whereColumn_;
    int64_t whereValue_ = 0;
};

// The longest name the recogniser accepts, in characters.
inline constexpr size_t kMaxSqlNameChars = 128;

// Latin letters compared without regard to case, everything else byte for byte: the way the
// database compares table and column names, and the way the component compares its names.
bool SameSqlName(std::string_view a, std::string_view b);
// The name with its Latin letters in lower case: the form under which names compared that way
// are kept in maps.
std::string FoldSqlName(std::string_view name);

}  // namespace brackwell
