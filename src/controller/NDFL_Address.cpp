// The recipient's address in Russia against KLADR, through the address parser: its findings, the
// inspection code, the corrected address and the address counters.
//
// The run calls CheckAddress at the end of every "АдрМЖРФ", when the address's components are in
// the current TMP_SPR record. The parser decides; this side turns its answer into at most one
// address error per address (ПрОшАдр, КолДокОшАдр), a warning, the correction notice that only
// the protocol sees (АдрИспр, КолДокОшАдрИспр), and the inspection code ИФНС, which is stored
// always. A failing call of the parser leaves CheckAddress; the run makes it the fatal error.
#include <string>
#include <string_view>

#include "companions/Companions.h"
#include "controller/CheckedColumns.h"
#include "controller/NDFL_Controller.h"
#include "tables/CustomTables.h"
#include "tables/SynLog.h"

namespace norvane {

namespace cmp = companions;

namespace {

// The address's TMP_SPR columns and the parser's properties they go to, in this order.
using C = TCheckedColumns;
constexpr C::Spr kColumns[] = {C::kPostCode, C::kRegion, C::kDistrict, C::kCity, C::kLocality,
                               C::kStreet,   C::kHouse,  C::kBuilding, C::kFlat};
constexpr std::string_view kProperties[] = {cmp::kAdrIndex, cmp::kAdrRegion, cmp::kAdrRaion,
                                            cmp::kAdrGorod, cmp::kAdrNasp,   cmp::kAdrStreet,
                                            cmp::kAdrDom,   cmp::kAdrKorp,   cmp::kAdrKvart};
static_assert(std::size(kColumns) == std::size(kProperties));

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// An inspection code names an inspection when it is not empty and its third and fourth
// characters are not "00" (the code of a region's administration, not of an inspection). A code
// too short to have them names none.
bool IFNSDetermined(const std::string& code) {
    return code.size() >= 4 && code.compare(2, 2, "00") != 0;
}

}  // namespace

void TNDFL_Controller::ProtocolOnly(const TErrorInfo& info) {
    // Through the fan-out sink, which holds the protocol only while the run's protocol takes
    // records: the protocol object itself outlives its run, and a record written into it then
    // would land after the footer of an earlier run's file.
    SynLog_->WriteProtocolOnly(info);
}

void TNDFL_Controller::CheckAddress() {
    for (size_t i = 0; i < std::size(kColumns); ++i) {
        // An element's text goes as the buffer holds it: its text form would be the same text.
        // A column the configuration lacks goes as an empty text.
        const TCustomField* f = Columns_.SprField(*Tables_, SprTable_, kColumns[i]);
        if (f && f->HoldsText()) AdrParser_.Put(kProperties[i], f->Value());
        else
            AdrParser_.Put(kProperties[i],
                           com::Variant::FromUtf8(f ? f->Value().ToUtf8() : std::string()));
    }
    std::string address;
    for (std::string_view property : kProperties)
        address += "," + AdrParser_.Call(property).ToUtf8();

    com::Variant mode = com::Variant::FromI4(0);
    const bool accepted = AdrParser_.Call(cmp::kAdrParse, {com::Variant::RefTo(&mode)}).ToBool();
    const std::string ifns = Trim(AdrParser_.Call(cmp::kAdrIfns).ToUtf8());
    bool goOn = true;

    auto markAddressError = [this](TErrorInfo& info) {
        info.ErrType = etAddressError;
        Tables_->SetValue(SprTable_, "ПрОшАдр", com::Variant::FromUtf8("1"));
        Summary_.AdrErrDocCount += 1;
    };

    if (!accepted) {
        // With CheckOnlyIFNS the parser's doubts matter only when no inspection came of them.
        if (!CheckOnlyIFNS || !IFNSDetermined(ifns)) {
            TErrorInfo info;
            info.Text = AdrParser_.Call(cmp::kAdrErrMessage).ToUtf8();
            info.Code = AdrParser_.Call(cmp::kAdrErrNumber).ToI4();
            FillErrorInfo(info);
            info.Value = address;
            info.Path = ParentXPath();
            if (AdrParser_.Call(cmp::kAdrErrType).ToUtf8() == "2") {
                info.ErrType = etWarning;
            } else {
                markAddressError(info);
                goOn = false;
            }
            RegisterError(info);
        }
    } else if (AdrParser_.Call(cmp::kAdrMod).ToBool()) {
        const com::Variant nine = AdrParser_.Call(cmp::kAdrNine);
        TErrorInfo notice;
        notice.Code = 0;
        FillErrorInfo(notice);
        notice.Value = address;
        notice.Path = ParentXPath();
        notice.ErrType = etAddressFixed;
        notice.CorrectedAddress = nine.ToUtf8();
        notice.Text = "Исправлен адрес";
        ProtocolOnly(notice);
        Tables_->SetValue(SprTable_, "АдрИспр", nine);
        Summary_.AdrFixedDocCount += 1;
        Trace("АдрИспр=" + nine.ToUtf8());
    }

    Tables_->SetValue(SprTable_, "ИФНС", com::Variant::FromUtf8(ifns));

    if (goOn && !IFNSDetermined(ifns)) {
        TErrorInfo info;
        info.Code = 4;
        FillErrorInfo(info);
        info.Path = ParentXPath();
        info.Value = address;
        markAddressError(info);
        RegisterError(info);
    }
}

}  // namespace norvane
