#include "brackwell/CertificateKey.h"

#include <initializer_list>

namespace brackwell {

namespace {

constexpr std::array<std::string_view, static_cast<size_t>(KeyField::Count)> kNames = {
    "SPRNUM", "SPRDATA", "SPRSTAVKA", "SPRINNUL", "SPRKPPUL", "SPRINNFL", "OKATO", "FLFAM",
    "FLNAM",  "FLOTCH",  "FLDROGD",   "FLINN",    "FLDOKKOD", "FLDOKSER", "SPRGOD"};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string WithoutBlanks(std::string_view s) {
    std::string r;
    for (char c : s)
        if (!IsBlank(c)) r.push_back(c);
    return r;
}

// The year of a date written DD.MM.YYYY; "" for any other text.
std::string YearOfDate(std::string_view date) {
    if (date.size() != 10 || date[2] != '.' || date[5] != '.') return {};
    const std::string_view year = date.substr(6);
    for (char c : year)
        if (c < '0' || c > '9') return {};
    return std::string(year);
}

// One way of meeting a twin: the tag letter and then each part after a unit separator (which
// cannot be part of a folded value that reached us through a statement), in one allocation.
std::string MatchKey(char tag, std::initializer_list<std::string_view> parts) {
    size_t size = 1;
    for (std::string_view p : parts) size += 1 + p.size();
    std::string k;
    k.reserve(size);
    k.push_back(tag);
    for (std::string_view p : parts) {
        k.push_back('\x1f');
        k.append(p);
    }
    return k;
}

}  // namespace

std::string_view KeyFieldName(KeyField f) { return kNames[static_cast<size_t>(f)]; }

std::string FoldKeyText(std::string_view s) {
    // Folding never makes a text longer (a run of blanks becomes at most one, a letter keeps its
    // length), so it is written straight into a buffer of the text's size: fifteen values of
    // every certificate pass through here.
    std::string out(s.size(), '\0');
    char* const begin = out.data();
    char* o = begin;
    bool pendingBlank = false;
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsBlank(static_cast<char>(c))) {
            pendingBlank = o != begin;
            ++i;
            continue;
        }
        if (pendingBlank) *o++ = ' ';
        pendingBlank = false;
        if (c < 0x80) {
            *o++ = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c);
            ++i;
            continue;
        }
        if ((c == 0xD0 || c == 0xD1) && i + 1 < n) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            int upper = -1;
            // U+0430-U+043F (D0 B0-BF) -> U+0410-U+041F (D0 90-9F)
            if (c == 0xD0 && next >= 0xB0 && next <= 0xBF) upper = next - 0x20;
            // U+0440-U+044F (D1 80-8F) -> U+0420-U+042F (D0 A0-AF)
            else if (c == 0xD1 && next >= 0x80 && next <= 0x8F) upper = next + 0x20;
            // ё (D1 91) and Ё (D0 81) -> Е (D0 95)
            else if ((c == 0xD1 && next == 0x91) || (c == 0xD0 && next == 0x81)) upper = 0x95;
            if (upper >= 0) {
                *o++ = static_cast<char>(0xD0);
                *o++ = static_cast<char>(upper);
                i += 2;
                continue;
            }
        }
        *o++ = static_cast<char>(c);
        ++i;
    }
    out.resize(static_cast<size_t>(o - begin));
    return out;
}

CertificateKey CertificateKey::From(
    const std::array<std::string, static_cast<size_t>(KeyField::Count)>& values) {
    auto v = [&](KeyField f) { return FoldKeyText(values[static_cast<size_t>(f)]); };
    CertificateKey k;
    const std::string innUl = v(KeyField::SprInnUl);
    const std::string innFl = v(KeyField::SprInnFl);
    // The letter keeps an organisation's INN and an individual's apart whatever their digits.
    if (!innUl.empty()) k.agent = "U" + innUl + "/" + v(KeyField::SprKppUl);
    else if (!innFl.empty()) k.agent = "F" + innFl;
    k.number = v(KeyField::SprNum);
    k.date = v(KeyField::SprData);
    k.rate = v(KeyField::SprStavka);
    k.year = v(KeyField::SprGod);
    if (k.year.empty()) k.year = YearOfDate(k.date);
    const std::string inn = v(KeyField::FlInn);
    if (!inn.empty()) k.personInn = inn;
    const std::string fam = v(KeyField::FlFam), nam = v(KeyField::FlNam),
                      born = v(KeyField::FlDRogd);
    if (!fam.empty() && !nam.empty() && !born.empty()) {
        std::string kind = v(KeyField::FlDokKod);
        if (kind.size() == 1) kind.insert(kind.begin(), '0');
        k.personDoc = fam + "|" + nam + "|" + v(KeyField::FlOtch) + "|" + born + "|" + kind + "|" +
                      WithoutBlanks(v(KeyField::FlDokSer));
    }
    return k;
}

std::vector<std::string> CertificateKey::MatchKeys() const {
    std::vector<std::string> keys;
    if (!Searchable()) return keys;
    keys.reserve(3);
    // Sorted by their tag letters alone (D, I, N), which differ: written in that order, the
    // keys need no sort.
    if (!rate.empty()) {
        if (personDoc) keys.push_back(MatchKey('D', {agent, year, rate, *personDoc}));
        if (personInn) keys.push_back(MatchKey('I', {agent, year, rate, *personInn}));
    }
    if (!number.empty() && !date.empty() && !rate.empty())
        keys.push_back(MatchKey('N', {agent, year, number, date, rate}));
    return keys;
}

}  // namespace brackwell
