#include "brackwell/CertificateKey.h"

#include <algorithm>

namespace brackwell {

namespace {

constexpr std::array<std::string_view, static_cast<size_t>(KeyField::Count)> kNames = {
    "SPRNUM", "SPRDATA", "SPRSTAVKA", "SPRINNUL", "SPRKPPUL", "SPRINNFL", "OKATO", "FLFAM",
    "FLNAM",  "FLOTCH",  "FLDROGD",   "FLINN",    "FLDOKKOD", "FLDOKSER", "SPRGOD"};

// Appends the upper-case form of one UTF-8 character starting at s[i]; returns its length.
size_t AppendUpper(std::string_view s, size_t i, std::string& out) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                           : static_cast<char>(c));
        return 1;
    }
    if ((c == 0xD0 || c == 0xD1) && i + 1 < s.size()) {
        const auto n = static_cast<unsigned char>(s[i + 1]);
        // U+0430-U+043F (D0 B0-BF) -> U+0410-U+041F (D0 90-9F)
        if (c == 0xD0 && n >= 0xB0 && n <= 0xBF) {
            out.push_back(static_cast<char>(0xD0));
            out.push_back(static_cast<char>(n - 0x20));
            return 2;
        }
        // U+0440-U+044F (D1 80-8F) -> U+0420-U+042F (D0 A0-AF)
        if (c == 0xD1 && n >= 0x80 && n <= 0x8F) {
            out.push_back(static_cast<char>(0xD0));
            out.push_back(static_cast<char>(n + 0x20));
            return 2;
        }
        // ё (D1 91) and Ё (D0 81) -> Е (D0 95)
        if ((c == 0xD1 && n == 0x91) || (c == 0xD0 && n == 0x81)) {
            out.push_back(static_cast<char>(0xD0));
            out.push_back(static_cast<char>(0x95));
            return 2;
        }
    }
    out.push_back(static_cast<char>(c));
    return 1;
}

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

}  // namespace

std::string_view KeyFieldName(KeyField f) { return kNames[static_cast<size_t>(f)]; }

std::string FoldKeyText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool pendingBlank = false;
    for (size_t i = 0; i < s.size();) {
        if (IsBlank(s[i])) {
            pendingBlank = !out.empty();
            ++i;
            continue;
        }
        if (pendingBlank) out.push_back(' ');
        pendingBlank = false;
        i += AppendUpper(s, i, out);
    }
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
    // The unit separator cannot be part of a folded value that reached us through a statement.
    const std::string head = agent + '\x1f' + year + '\x1f';
    if (!number.empty() && !date.empty() && !rate.empty())
        keys.push_back("N\x1f" + head + number + '\x1f' + date + '\x1f' + rate);
    if (!rate.empty()) {
        if (personInn) keys.push_back("I\x1f" + head + rate + '\x1f' + *personInn);
        if (personDoc) keys.push_back("D\x1f" + head + rate + '\x1f' + *personDoc);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace brackwell
