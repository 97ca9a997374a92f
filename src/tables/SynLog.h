// TSynLog: the one error sink the controller talks to. It passes every record on, in this
// order, to whichever targets are attached: a string list (one line per record and message),
// the XML processing protocol, and the TMP_ERR sink (every kind but etAddressFixed). The
// targets are not owned and may be absent. An exception from a target stops the later ones
// and reaches the caller, so a record that fails to be stored is already in the protocol.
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
