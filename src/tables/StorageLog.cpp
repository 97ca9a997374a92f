#include "tables/StorageLog.h"

#include "platform/com/Bstr.h"
#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "support/Error.h"
#include "support/Tools.h"

namespace norvane {
namespace {

// How a text goes between the apostrophes of its literal.
enum class Quoting {
    Doubled,             // every apostrophe doubled
    WithoutApostrophes,  // apostrophes left out (RemoveApostrophes)
    OneLine,             // each CR LF a blank first (CrLfToBlank), then apostrophes left out
};

// The text enclosed in apostrophes, appended to the statement as it is being built.
void AppendQuoted(std::string& out, std::string_view text, Quoting how) {
    out += '\'';
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (how == Quoting::OneLine && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (c != '\'') {
            out += c;
        } else if (how == Quoting::Doubled) {
            out += "''";
        }
    }
    out += '\'';
}

// What KeepRepresentable and then the automation string make of the text, in one pass: every
// character windows-1251 lacks, and every invalid byte, becomes "?".
com::Bstr RepresentableUnits(std::string_view utf8) {
    const std::u16string units = nvlocale::KeepRepresentableUtf16(utf8, nvlocale::CodePage::Cp1251);
    return com::Bstr::Attach(SysAllocStringLen(units.data(), static_cast<com::UINT>(units.size())));
}

// The statement before the code page has its say.
std::string BuildUtf8Statement(const TErrorInfo& info) {
    // Written into one string: an error-heavy file stores a statement per finding.
    std::string sql;
    sql.reserve(256 + info.NomSpr.size() + info.Path.size() + info.Value.size() + info.Text.size() +
                info.SourceXML.size());
    sql +=
        "INSERT INTO TMP_ERR (NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,ТекстОш,"
        "ИсхСтрXML) VALUES (";
    sql += std::to_string(info.NumDoc);
    sql += ',';
    AppendQuoted(sql, info.NomSpr, Quoting::Doubled);
    sql += ',';
    AppendQuoted(sql, std::to_string(StorageErrorType(info.ErrType)), Quoting::Doubled);
    sql += ',';
    AppendQuoted(sql, info.Show ? "1" : "", Quoting::Doubled);
    sql += ',';
    AppendQuoted(sql, info.Path, Quoting::Doubled);
    sql += ',';
    AppendQuoted(sql, info.Value, Quoting::WithoutApostrophes);
    sql += ',';
    AppendQuoted(sql, std::to_string(info.Code), Quoting::Doubled);
    sql += ',';
    AppendQuoted(sql, info.Text, Quoting::OneLine);
    sql += ',';
    AppendQuoted(sql, info.SourceXML, Quoting::Doubled);
    sql += ')';
    return sql;
}

}  // namespace

TStorageLog::TStorageLog(com::LateBound storage) : storage_(std::move(storage)) {}

const std::vector<std::string>& TStorageLog::Columns() {
    static const std::vector<std::string> columns = {"NumDoc",    "НомСпр",  "ТипОшибки",
                                                     "ПрОтобр",   "ПутОшЭл", "ЗнЭлем",
                                                     "КодОшибки", "ТекстОш", "ИсхСтрXML"};
    return columns;
}

std::string TStorageLog::BuildStatement(const TErrorInfo& info) {
    // The stored form is what windows-1251 can hold.
    return nvlocale::KeepRepresentable(BuildUtf8Statement(info), nvlocale::CodePage::Cp1251);
}

com::Bstr TStorageLog::BuildStatementUnits(const TErrorInfo& info) {
    return RepresentableUnits(BuildUtf8Statement(info));
}

std::string TStorageLog::DiagnosticFileName() { return vcl::LogDir() + "Ошибка.sql"; }

void TStorageLog::WriteError(TErrorInfo info) {
    // Built as the automation string it travels in; the storage gets it by reference, so that
    // the message names the statement as built again from the record.
    com::Variant sql;
    sql.vt = com::VT_BSTR;
    sql.bstrVal = BuildStatementUnits(info).Detach();
    if (storage_.Call("execsql", {com::Variant::RefTo(&sql)}).ToBool()) return;
    const std::string statement = BuildStatement(info);
    if (Debug) SaveTextToFile(statement, DiagnosticFileName());
    throw Error("Ошибка записи сообщения в бд:\r\nСодержание ощибки:" +
                storage_.Call("ERRMESSAGE").ToUtf8() + "\r\nСтрока вызова:" +
                storage_.Call("ERRSTRING").ToUtf8() + "\r\nСодержание запроса:" + statement);
}

}  // namespace norvane
