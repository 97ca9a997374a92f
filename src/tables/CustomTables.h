// The receive buffer: the storage tables described by the configuration file, each with its
// current record. The content handler fills it while a file is read (clearing a table when its
// record element starts, filling fields from attributes and element texts); the controller reads
// and changes values while it checks a record and turns each finished record into an INSERT
// statement built here.
//
// What a caller may rely on:
//   - Tables keep the order of the configuration, fields the order in which they were added;
//     positions are stable (nothing is ever removed), so indexes can be kept.
//   - Every lookup of a table, field, parent or element path compares names with SameString
//     without the case flag (only Latin a-z fold; Cyrillic letters must match in case) and
//     yields the first match in list order. Lookups are hash lookups: the content handler asks
//     for every element of files with hundreds of thousands of certificates.
//   - Lookups, getters and setters never raise: an unknown name or an index out of range gives
//     -1, an empty result, or does nothing.
//   - Values are automation variants; a field without a value holds Null. Texts are UTF-8.
//   - Single-threaded; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "tables/FoldedIndex.h"

namespace vcl {
class IniFile;
}

namespace norvane {

class TCustomTable;
class TCustomTables;

// One field definition of the configuration ("F1=..."), read as its four rules say:
//   «А,Б,В»       column «В» fed by element В below Б below А below the parent;
//   «А,Б;Колонка» column «Колонка» fed by element Б below А;
//   «$Атр»        column «Атр» fed by the parent element's attribute Атр (Source keeps "$Атр").
struct TFieldDefinition {
    std::string Name;
    std::string Source;
    bool IsAttribute = false;
};
TFieldDefinition ParseFieldDefinition(std::string_view value);

// The SQL literal of a value as the INSERT statement writes it:
//   - 16-, 32- and 64-bit signed integers: decimal, unquoted;
//   - doubles and currency: general form with at most 15 significant digits (fixed notation
//     without trailing zeros when the integer part has at most 15 digits and the magnitude is 0
//     or at least 0.00001, else scientific, "1.5E20"), "." as separator, unquoted;
//   - everything else: its text, every "'" replaced by a double quote, characters that
//     windows-1251 lacks replaced by "?", enclosed in "'" (an empty string gives '');
//   - Null: NULL (a buffer field with Null never reaches a statement).
std::string SqlLiteral(const com::VARIANT& value);
// The same, appended to a statement in its automation string form.
void AppendSqlLiteral(std::u16string& out, const com::VARIANT& value);

// The general form used for doubles in statements (see SqlLiteral), with the given separator.
std::string GeneralFloatText(double value, std::string_view decimalSeparator = ".");

// One column and its current value.
class TCustomField {
public:
    TCustomField(std::string name, std::string source, bool isAttribute, bool notStored);

    // The column name; also the name the field is looked up by, and for attribute fields the
    // attribute's name.
    const std::string& Name() const { return name_; }
    // The name as a statement writes it (see SqlNames.h: quoted unless it is a plain name).
    const std::u16string& SqlName() const { return sqlName_; }
    // The configuration key that defined the field ("F3"); "" for a field added in code.
    const std::string& ConfigKey() const { return configKey_; }
    // The element path below the table's parent as configured; "" for fields added in code.
    const std::string& Source() const { return source_; }
    bool IsAttribute() const { return isAttribute_; }
    // A working field: holds a value but takes no part in the INSERT statement.
    bool NotStored() const { return notStored_; }

    // Null when the current record has no value for the field. A value stored as a text
    // (SetText) becomes an automation string here, on the first read, and stays one.
    const com::Variant& Value() const {
        if (textPending_) MakeVariant();
        return value_;
    }
    // What Value() would answer, read without making the automation string of a stored text:
    // Null; a string value (of any kind); IsBlank (Null or an empty string); the UTF-8 text
    // ("" for Null, Value().ToUtf8() otherwise); VarToMoney.
    bool IsNull() const { return !hasText_ && value_.IsNull(); }
    bool IsString() const { return hasText_ || value_.IsString(); }
    bool IsBlank() const;
    std::string Text() const;
    int64_t Money() const;
    // The value is a text stored by SetText, readable as Text() without a conversion.
    bool HoldsText() const { return hasText_; }
    // Indexed path of the element that supplied the value; "" when none.
    const std::string& Path() const { return path_; }
    // The value came from the text of an element of the current record.
    bool Present() const { return present_; }

    // Value Null, Path empty, Present false.
    void Clear();
    // Value := a copy; Path and Present unchanged.
    void SetValue(const com::VARIANT& value);
    // Value, Path and Present together.
    void SetData(const com::VARIANT& value, std::string_view path, bool present);
    // The same, taking the value over without a copy (the content handler's path).
    void SetData(com::Variant&& value, std::string_view path, bool present);
    // The same with a text value, an automation string once read: kept as UTF-8 until someone
    // asks for the automation string, so that a value only stored or compared is never
    // converted. A text that is not well-formed UTF-8 is converted at once, as it always was.
    void SetText(std::string_view text, std::string_view path, bool present);

    std::string SQLText() const { return SqlLiteral(Value()); }

private:
    friend class TCustomTable;

    void MakeVariant() const;

    std::string name_;
    std::u16string sqlName_;
    std::string source_;
    bool isAttribute_;
    bool notStored_;
    // The value; for a stored text, Null until Value() makes it (textPending_).
    mutable com::Variant value_;
    // The value is the text text_ (well-formed UTF-8).
    bool hasText_ = false;
    mutable bool textPending_ = false;
    std::string text_;
    std::string path_;
    bool present_ = false;
    std::string configKey_;
};

// One table of the configuration and its current record.
class TCustomTable {
public:
    // A table not named TMP_SP gets the stored field "NumDoc" (no source) as its first field.
    explicit TCustomTable(std::string name);
    TCustomTable(const TCustomTable&) = delete;
    TCustomTable& operator=(const TCustomTable&) = delete;

    const std::string& Name() const { return name_; }
    // The configuration key that listed the table ("TABLE2" of section STORAGE); "" for a table
    // added in code.
    const std::string& ConfigKey() const { return configKey_; }
    // The comma path of the record element, root first ("НДФЛ2,Справка").
    const std::string& Parent() const { return parent_; }
    void SetParent(std::string parent);

    int FieldCount() const { return static_cast<int>(fields_.size()); }
    // The field at `position`; nullptr when out of range.
    TCustomField* Field(int position) const;

    // Appends a field (a name already there is accepted again; lookups keep finding the
    // first). Returns its position.
    int AddField(std::string name, std::string source, bool isAttribute = false,
                 bool notStored = false);
    // Reads "PARENT" and "F1", "F2", ... (up to the first empty one) of the section
    // "TABLE=" + Name and appends the fields.
    void LoadFields(const vcl::IniFile& ini);

    // Clear on every field; Written := false.
    void ClearValues();

    // Position of the first field of that name; -1 when none.
    int IndexOfField(std::string_view name) const;
    // IndexOfField("NumDoc"), kept as fields are added: every record is numbered.
    int NumDocPosition() const { return numDoc_; }
    // The field's value (Null included); an empty string when there is no such field.
    com::Variant GetValue(std::string_view name) const;
    // The field's value without a copy; nullptr when there is no such field.
    const com::Variant* FindValue(std::string_view name) const;
    void SetValue(std::string_view name, const com::VARIANT& value);
    void SetValueByIndex(int position, const com::VARIANT& value);
    void SetFieldData(int position, const com::VARIANT& value, std::string_view path, bool present);
    void SetFieldData(int position, com::Variant&& value, std::string_view path, bool present);
    void SetFieldText(int position, std::string_view text, std::string_view path, bool present);
    // The field's Path; "" when there is no such field.
    std::string GetPath(std::string_view name) const;
    // The field's Present; false when there is no such field.
    bool IsPresent(std::string_view name) const;
    // Parent + "," + the field's Source; "" when the position is out of range.
    std::string ElementPath(int position) const;
    bool HasAttributeFields() const { return attributeFields_ > 0; }

    // "INSERT INTO <table> (<columns>) VALUES (<literals>)" over the fields that hold a value
    // and are stored, in field order, no blanks after the commas, no semicolon; "" when no
    // field takes part. Characters that windows-1251 lacks become "?"; a name that is not
    // plain letters, digits and "_" is quoted (SqlNames.h).
    std::string BuildInsertSQL() const;
    // The same statement as the automation string that execsql takes; a null BSTR for "".
    com::Bstr BuildInsertStatement() const;
    // "CREATE TABLE IF NOT EXISTS <table> (<columns>)": the storage's declaration of the table
    // with every stored field and then `extraColumns`, each name once (Latin letters compared
    // without regard to case); "" when there is no column at all.
    std::string BuildDeclareSQL(const std::vector<std::string>& extraColumns = {}) const;

    // The current record has been written to storage. Cleared by ClearValues.
    bool Written() const { return written_; }
    // Setting it also marks the table as written in this run (WrittenInRun).
    void SetWritten(bool written);
    // A record of this table has been marked written since the last TCustomTables::BeginRun.
    // Lets the controller write a file-level record once per run even when more than one path
    // (the end of its element, the fatal-error path) would write it.
    bool WrittenInRun() const { return writtenInRun_; }

private:
    friend class TCustomTables;

    std::string name_;
    std::u16string sqlName_;  // the name as a statement writes it
    std::string configKey_;
    std::string parent_;
    std::vector<std::unique_ptr<TCustomField>> fields_;
    // BuildInsertStatement's: a buffer that only grows (its size is its room), beginning with the
    // head of the last statement (headLength_ units, for the fields headFields_); and the fields
    // of the current one.
    mutable std::u16string statementBuffer_;
    mutable size_t headLength_ = 0;
    mutable std::vector<int> headFields_, takingPart_;
    detail::FoldedMap<int> byName_;  // first position of each name
    int attributeFields_ = 0;
    int numDoc_ = -1;
    bool written_ = false;
    bool writtenInRun_ = false;
    TCustomTables* owner_ = nullptr;  // told when the parent or the fields change
};

// The collection of tables, in configuration order; the position is the table index.
class TCustomTables {
public:
    TCustomTables();
    ~TCustomTables();
    TCustomTables(const TCustomTables&) = delete;
    TCustomTables& operator=(const TCustomTables&) = delete;

    int Count() const { return static_cast<int>(tables_.size()); }
    // The table at `index`; nullptr when out of range.
    TCustomTable* Items(int index) const;

    // LoadTableList, then LoadFields of every table in order. False when anything raised on
    // the way (what was read before stays); a missing file or section just gives fewer tables.
    bool LoadFromIni(const vcl::IniFile& ini);
    // "TABLE1", "TABLE2", ... of section "STORAGE" up to the first empty one; AddTable each.
    void LoadTableList(const vcl::IniFile& ini);
    // Creates and appends a table; its index, or -1 when the creation failed.
    int AddTable(const std::string& name);

    int IndexOfTable(std::string_view name) const;
    // The first table whose Parent equals the comma path; -1 when none.
    int IndexOfParent(std::string_view elementPath) const;
    // The first field, tables in order and fields in order, whose ElementPath equals the path.
    bool FindFieldByPath(std::string_view elementPath, int& tableIndex, int& fieldPosition) const;

    com::Variant GetValue(int tableIndex, std::string_view name) const;
    void SetValue(int tableIndex, std::string_view name, const com::VARIANT& value);
    void SetFieldData(int tableIndex, int fieldPosition, const com::VARIANT& value,
                      std::string_view path, bool present);
    void SetFieldData(int tableIndex, int fieldPosition, com::Variant&& value,
                      std::string_view path, bool present);
    void SetFieldText(int tableIndex, int fieldPosition, std::string_view text,
                      std::string_view path, bool present);
    std::string GetPath(int tableIndex, std::string_view name) const;
    bool IsPresent(int tableIndex, std::string_view name) const;

    // Starts a run: clears every table's record and the WrittenInRun marks, so that nothing
    // of a run that stopped half-way reaches the next one.
    void BeginRun();

private:
    friend class TCustomTable;
    struct FieldRef {
        int table;
        int field;
    };
    void StructureChanged() { indexed_ = false; }
    void BuildPathIndex() const;

    std::vector<std::unique_ptr<TCustomTable>> tables_;
    detail::FoldedMap<int> byName_;
    // Built on the first lookup after a change of the structure.
    mutable bool indexed_ = false;
    mutable detail::FoldedMap<int> byParent_;
    mutable detail::FoldedMap<FieldRef> byElementPath_;
};

}  // namespace norvane
