// Brackwell.AdrParser: the KLADR address parser, called late-bound by member name. The work is
// done by kladr/ (the classifier, its index files, the matcher); this object holds the settings
// and the address between calls, as its callers expect.
//
// Members:
//   KLADRPATH                       property: the classifier's folder (read back as put); another
//                                   folder closes the classifier of the old one
//   AdrAutoModi, ShowProcess, UseDeletedAdr
//                                   properties (Boolean): correct addresses (default true), show
//                                   an own progress display while indexing and converting
//                                   (default false), accept renamed, moved and gone objects
//                                   (default false)
//   ProcessName                     property: the caption of the progress display
//   OpenKLADR(requireAll)           → Boolean: opens KLADR.DBF and, when present, STREET, DOMA,
//                                   SOCRBASE and ALTNAMES from KLADRPATH, read-only, with the
//                                   parser's index files where they are current (indexes are
//                                   built in memory otherwise). true demands all five files.
//                                   Opening again reopens. On failure: false and ERRMESSAGE.
//   closekladr                      closes the classifier (nothing when not open)
//   ADRINDEX, ADRREGION, ADRRAION, ADRGOROD, ADRNASP, ADRSTREET, ADRDOM, ADRKORP, ADRKVART
//                                   properties: the address; read back as put, or as corrected
//                                   by the last adrparse
//   adrparse(ref mode)              → Boolean: the address accepted. Opens KLADR first when it is
//                                   not open, and raises when it cannot. Then:
//   ADRIFNS                         the inspection code of the address ("" when none)
//   ERRNUMBER, ERRMESSAGE, ErrType  the finding: its number in the error book, its text, "1" an
//                                   error or "2" a warning; 0, "" and "0" for an accepted address
//   ADRMOD, ADRNINE                 corrected (only with AdrAutoModi, only when accepted), and the
//                                   address as the parser holds it in the nine-comma form
//                                   ",index,region,district,city,settlement,street,house,
//                                   building,flat"
//   CreateIndexEx(option)           → Boolean: 0 checks that the index files are there and
//                                   current, 1 builds those missing or stale, 2 builds all anew
//                                   (kladr/IndexFiles.h); on failure false and ERRMESSAGE
//   Convert2ANSI                    → Boolean: the tables rewritten in windows-1251, the index
//                                   files refreshed (kladr/AnsiConversion.h); on failure false and
//                                   ERRMESSAGE
// An open classifier is reopened after indexing or converting, so that it reads what is on disk.
#pragma once

#include <memory>
#include <string>

#include "kladr/AddressMatcher.h"
#include "kladr/Classifier.h"
#include "kladr/Progress.h"
#include "platform/com/Dispatch.h"

namespace brackwell {

class AdrParserObject final : public com::DispatchObject {
public:
    AdrParserObject();
    ~AdrParserObject() override;

    const kladr::Classifier* Classifier() const { return classifier_.get(); }

protected:
    com::Variant InvokeMember(com::DISPID id, com::WORD kind, const com::DispArgs& args) override;

private:
    bool OpenKladr(bool requireAll);
    bool Parse();
    bool CreateIndex(int32_t option);
    bool ConvertToAnsi();
    // Runs upkeep with the progress display when ShowProcess is on; false and ERRMESSAGE on
    // failure; an open classifier is reopened afterwards.
    template <class F>
    bool Upkeep(const char* failure, F&& work);
    kladr::Progress MakeProgress();
    void ClearError();

    std::string kladrPath_;
    bool autoModi_ = true;
    bool showProcess_ = false;
    bool useDeleted_ = false;
    std::string processName_;
    kladr::Address components_;
    std::string errMessage_;
    int32_t errNumber_ = 0;
    std::string errType_;
    std::string ifns_;
    bool mod_ = false;
    bool requireAll_ = false;
    std::unique_ptr<kladr::Classifier> classifier_;
    std::unique_ptr<kladr::AddressMatcher> matcher_;  // over classifier_, kept for its spellings
};

}  // namespace brackwell
