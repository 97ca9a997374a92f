#include "tables/StorageLog.h"

#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "support/Error.h"
#include "support/Tools.h"

namespace norvane {
namespace {

// Enclosed in apostrophes, every apostrophe inside doubled.
std::string Q(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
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
    std::string sql =
        "INSERT INTO TMP_ERR (NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,ТекстОш,"
        "ИсхСтрXML) VALUES (";
    sql += std::to_string(info.NumDoc);
    sql += ',';
    sql += Q(info.NomSpr);
    sql += ',';
    sql += Q(std::to_string(StorageErrorType(info.ErrType)));
    sql += ',';
    sql += Q(info.Show ? "1" : "");
    sql += ',';
    sql += Q(info.Path);
    sql += ',';
    sql += Q(RemoveApostrophes(info.Value));
    sql += ',';
    sql += Q(std::to_string(info.Code));
    sql += ',';
    sql += Q(RemoveApostrophes(CrLfToBlank(info.Text)));
    sql += ',';
    sql += Q(info.SourceXML);
    sql += ')';
    // The stored form is what windows-1251 can hold.
    return nvlocale::KeepRepresentable(sql, nvlocale::CodePage::Cp1251);
}

std::string TStorageLog::DiagnosticFileName() { return vcl::LogDir() + "Ошибка.sql"; }

void TStorageLog::WriteError(TErrorInfo info) {
    // The statement as built, for the message: the storage gets it by reference.
    const std::string statement = BuildStatement(info);
    com::Variant sql = com::Variant::FromUtf8(statement);
    if (storage_.Call("execsql", {com::Variant::RefTo(&sql)}).ToBool()) return;
    if (Debug) SaveTextToFile(statement, DiagnosticFileName());
    throw Error("Ошибка записи сообщения в бд:\r\nСодержание ощибки:" +
                storage_.Call("ERRMESSAGE").ToUtf8() + "\r\nСтрока вызова:" +
                storage_.Call("ERRSTRING").ToUtf8() + "\r\nСодержание запроса:" + statement);
}

}  // namespace norvane
