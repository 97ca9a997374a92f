// Brackwell.AdrParser: the KLADR address parser, called late-bound by member name.
//
// Working now:
//   KLADRPATH                       property: the classifier's folder (read back as put)
//   AdrAutoModi, ShowProcess, UseDeletedAdr
//                                   properties (Boolean): correct addresses (default true), show
//                                   an own progress display (default false), accept deleted
//                                   entries (default false); stored for the parse
//   ProcessName                     property: the caption of the progress display
//   OpenKLADR(requireAll)           method → Boolean: opens KLADR.DBF and, when present, STREET,
//                                   DOMA, SOCRBASE and ALTNAMES from KLADRPATH, read-only. The
//                                   argument true demands all five files; the component passes
//                                   false. Opening again reopens (a changed KLADRPATH counts).
//                                   On failure: false, and ERRMESSAGE says why.
//   closekladr                      method: closes the files (nothing when not open)
//   ADRINDEX, ADRREGION, ADRRAION, ADRGOROD, ADRNASP, ADRSTREET, ADRDOM, ADRKORP, ADRKVART
//                                   properties: the address components (read back as put)
//   ERRMESSAGE, ERRNUMBER           methods: the text and code of the last failure ("" and 0
//                                   after a success)
// Not built yet (they raise E_NOTIMPL with a Russian text saying so, never a fake answer):
//   adrparse and its results ADRIFNS, ErrType, ADRMOD, ADRNINE; Convert2ANSI; CreateIndexEx.
#pragma once

#include <array>
#include <string>

#include "brackwell/KladrFiles.h"
#include "platform/com/Dispatch.h"

namespace brackwell {

class AdrParserObject final : public com::DispatchObject {
public:
    AdrParserObject();

    const KladrFiles& Files() const { return files_; }

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) override;

private:
    bool OpenKladr(bool requireAll);
    [[noreturn]] void NotBuilt(const char* text);

    std::string kladrPath_;
    bool autoModi_ = true;
    bool showProcess_ = false;
    bool useDeleted_ = false;
    std::string processName_;
    std::array<std::string, 9> components_;
    std::string errMessage_;
    int32_t errNumber_ = 0;
    KladrFiles files_;
};

}  // namespace brackwell
