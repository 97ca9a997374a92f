// The address matcher, house lists and name folding on any input, against the sample KLADR.
// After each call the target checks what the contracts promise: an accepted address has no
// finding, a rejected one a finding of the error book whose text its message starts with, the
// inspection code is four characters or none, a correction only comes with acceptance; a name
// folds alike from UTF-8 and from the stored bytes of either code page.
//
// Input: one byte of flags, then texts separated by tabs.
//   flags bit 0     0: an address of nine parts (index, region, district, city, settlement,
//                   street, house, building, flat); 1: a DOMA list, its KORP, a house and a
//                   building, and every text folded both ways
//   flags bit 1, 2  MatchOptions::correct, MatchOptions::acceptOutdated
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kladr/AddressMatcher.h"
#include "kladr/HouseNumber.h"
#include "kladr/NameKey.h"
#include "platform/locale/CodePage.h"

namespace {

const kladr::AddressMatcher& Matcher() {
    static const std::unique_ptr<kladr::Classifier> c =
        kladr::Classifier::Open(std::string(NV_DATA_DIR) + "/kladr", true);
    static const kladr::AddressMatcher m(*c);
    return m;
}

std::vector<std::string> Texts(std::string_view data) {
    std::vector<std::string> out;
    size_t from = 0;
    while (out.size() < 9) {
        const size_t tab = data.find('\t', from);
        out.emplace_back(data.substr(from, tab == std::string_view::npos ? tab : tab - from));
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    out.resize(9);
    return out;
}

void Require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    const uint8_t flags = bytes[0];
    const std::string_view data(reinterpret_cast<const char*>(bytes) + 1, size - 1);
    const std::vector<std::string> t = Texts(data);
    if (flags & 1) {
        kladr::HouseListCovers(t[0], t[1], kladr::ParseHouse(t[2], t[3]));
        for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251}) {
            Require(kladr::FoldName(t[0], cp) == kladr::FoldName(nvlocale::ToUtf8(t[0], cp)));
            Require(kladr::FoldWord(t[0], cp) == kladr::FoldWord(nvlocale::ToUtf8(t[0], cp)));
        }
        return 0;
    }
    kladr::Address a;
    for (size_t i = 0; i < a.size(); ++i) a[i] = t[i];
    const kladr::MatchResult r = Matcher().Match(a, {(flags & 2) != 0, (flags & 4) != 0});
    Require(r.inspection.empty() || nvlocale::Utf8Length(r.inspection) == 4);
    if (r.accepted) {
        Require(r.finding == kladr::kAccepted && r.message.empty());
    } else {
        const std::string text = kladr::FindingText(r.finding);
        Require(!text.empty() && r.message.rfind(text, 0) == 0 && !r.corrected);
    }
    return 0;
}
