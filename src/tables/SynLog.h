// TSynLog: the one error sink the controller talks to. It passes every record on, in this
// order, to whichever targets are attached: a string list (one line per record and message),
// the XML processing protocol, and the TMP_ERR sink (every kind but etAddressFixed). The
// targets are not owned and may be absent; the controller attaches each for the run that uses
// it. A failure of a target reaches the caller: a record that fails to be stored is already in
// the protocol, and a protocol that fails is detached (XMLLog becomes null) while the record
// still goes on to the storage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tables/CommonLog.h"

namespace norvane {

class TXMLErrLog;
class TStorageLog;

class TSynLog : public TCommonLog {
public:
    void WriteError(TErrorInfo info) override;
    // The record to the protocol alone, when one is attached (a notice that is not an error of
    // the certificate); a failure detaches the protocol, as in WriteError, and reaches the
    // caller.
    void WriteProtocolOnly(const TErrorInfo& info);
    // Adds the text to Lines when set; nothing else.
    void WriteMessage(std::string_view text) override;

    // "№ Документа " + NumDoc in 5 characters + "ОШИБКА         " or "Предупреждение " +
    // Code in 2 characters + ": " + Text (widths pad with blanks or cut).
    static std::string LineOf(const TErrorInfo& info);

    TXMLErrLog* XMLLog = nullptr;
    std::vector<std::string>* Lines = nullptr;
    TStorageLog* StorageLog = nullptr;
};

}  // namespace norvane
