#include "tables/SynLog.h"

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

void TSynLog::WriteError(TErrorInfo info) {
    if (Lines) Lines->push_back(LineOf(info));
    if (XMLLog) XMLLog->WriteError(info);
    if (StorageLog && info.ErrType <= etAddressError) StorageLog->WriteError(info);
}

void TSynLog::WriteMessage(std::string_view text) {
    if (Lines) Lines->emplace_back(text);
}

}  // namespace norvane
