#include "tables/SqlNames.h"

#include "platform/locale/CodePage.h"

namespace norvane {
namespace {

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// U+0400-U+04FF in UTF-8: a lead byte D0 to D3 and one continuation byte.
bool IsCyrillicAt(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0xD0 || c > 0xD3 || i + 1 >= s.size()) return false;
    const auto n = static_cast<unsigned char>(s[i + 1]);
    return n >= 0x80 && n <= 0xBF;
}

bool IsPlain(std::string_view s) {
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (IsAsciiLetter(c) || c == '_' || (i > 0 && IsDigit(c))) {
            ++i;
        } else if (IsCyrillicAt(s, i)) {
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string SqlName(std::string_view name) {
    const std::string kept = nvlocale::KeepRepresentable(name, nvlocale::CodePage::Cp1251);
    if (IsPlain(kept)) return kept;
    std::string quoted = "\"";
    for (char c : kept) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string SqlNameFault(std::string_view name) {
    if (name.empty()) return "пустое имя";
    size_t chars = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        // C0 controls and DEL; C1 controls are C2 80 to C2 9F in UTF-8.
        if (c < 0x20 || c == 0x7F ||
            (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) <= 0x9F))
            return "управляющий символ в имени";
        if ((c & 0xC0) != 0x80) ++chars;
    }
    if (chars > kMaxSqlNameChars)
        return "имя длиннее " + std::to_string(kMaxSqlNameChars) + " символов";
    return {};
}

}  // namespace norvane
