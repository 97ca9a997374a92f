// TCommonLog: what every error sink offers. The controller hands each finding to a sink as one
// error record (a copy: the caller's record never changes) and each plain message as text.
#pragma once

#include <string>
#include <string_view>

#include "tables/ErrorTypes.h"

namespace norvane {

class TCommonLog {
public:
    virtual ~TCommonLog() = default;

    // Takes one record; a sink that cannot deliver it raises.
    virtual void WriteError(TErrorInfo info) = 0;
    // Takes one plain message; nothing by default.
    virtual void WriteMessage(std::string_view text) {}

    // Diagnostic output is allowed (set from the controller's debug mode).
    bool Debug = false;
};

}  // namespace norvane
