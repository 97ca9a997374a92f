// TStorageLog: the error sink that stores every record as one row of TMP_ERR through the
// storage manager's execsql.
//
// The statement, literally:
//   INSERT INTO TMP_ERR (NumDoc,НомСпр,ТипОшибки,ПрОтобр,ПутОшЭл,ЗнЭлем,КодОшибки,ТекстОш,
//   ИсхСтрXML) VALUES (<NumDoc>,'<НомСпр>','<kind+1>','<"1" or "">','<path>','<value>',
//   '<code>','<text>','<source XML>')
// with every "'" doubled inside the quotes, apostrophes removed from the value and the text,
// each CR LF of the text replaced by one blank, and characters that windows-1251 lacks
// replaced by "?". Only NumDoc is unquoted.
//
// When execsql does not answer true, WriteError raises norvane::Error with the storage
// manager's ERRMESSAGE and ERRSTRING and the statement; with Debug set it first leaves the
// statement in "Ошибка.sql" in the folder of the text log. A failure of the late-bound call
// itself passes through as com::ComError.
#pragma once

#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "tables/CommonLog.h"

namespace norvane {

class TStorageLog : public TCommonLog {
public:
    // Shares the storage manager object; the sink does not open or close it.
    explicit TStorageLog(com::LateBound storage);

    void WriteError(TErrorInfo info) override;

    // The statement that stores a record.
    static std::string BuildStatement(const TErrorInfo& info);
    // The same statement as the automation string that execsql takes.
    static com::Bstr BuildStatementUnits(const TErrorInfo& info);
    // The TMP_ERR columns that statement names, in its order.
    static const std::vector<std::string>& Columns();
    // The name of the diagnostic file beside the text log.
    static std::string DiagnosticFileName();

private:
    com::LateBound storage_;
};

}  // namespace norvane
