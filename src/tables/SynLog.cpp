#include "tables/SynLog.h"

#include <exception>

#include "support/Tools.h"
#include "tables/StorageLog.h"
#include "tables/XMLErrLog.h"

namespace norvane {

std::string TSynLog::LineOf(const TErrorInfo& info) {
    std::string line = "№ Документа ";
    line += FitWidth(std::to_string(info.NumDoc), 5);
    line += info.ErrType <= etError ? "ОШИБКА         " : "Предупреждение ";
    line += FitWidth(std::to_string(info.Code), 2);
    line += ": ";
    line += info.Text;
    return line;
}

void TSynLog::WriteProtocolOnly(const TErrorInfo& info) {
    if (!XMLLog) return;
    try {
        XMLLog->WriteError(info);
    } catch (...) {
        // A protocol that cannot be written gets nothing more: a later block would follow
        // whatever the failed write left.
        XMLLog = nullptr;
        throw;
    }
}

void TSynLog::WriteError(TErrorInfo info) {
    if (Lines) Lines->push_back(LineOf(info));
    std::exception_ptr protocolFailure;
    try {
        WriteProtocolOnly(info);
    } catch (...) {
        // The record still goes to the storage.
        protocolFailure = std::current_exception();
    }
    if (StorageLog && info.ErrType <= etAddressError) StorageLog->WriteError(info);
    if (protocolFailure) std::rethrow_exception(protocolFailure);
}

void TSynLog::WriteMessage(std::string_view text) {
    if (Lines) Lines->emplace_back(text);
}

}  // namespace norvane
