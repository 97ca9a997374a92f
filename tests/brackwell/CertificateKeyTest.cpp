// The key texts a certificate is claimed and remembered by: concurrent runs and stored claims
// compare these texts, so their bytes and their order must not change from one build to the next.
#include <gtest/gtest.h>

#include <algorithm>

#include "brackwell/CertificateKey.h"

using namespace brackwell;

namespace {

using Values = std::array<std::string, static_cast<size_t>(KeyField::Count)>;

Values Certificate() {
    Values v;
    auto set = [&](KeyField f, std::string s) { v[static_cast<size_t>(f)] = std::move(s); };
    set(KeyField::SprNum, "17");
    set(KeyField::SprData, "15.03.2008");
    set(KeyField::SprStavka, "13");
    set(KeyField::SprInnUl, "7707083893");
    set(KeyField::SprKppUl, "770701001");
    set(KeyField::Okato, "45286560000");
    set(KeyField::FlFam, "Иванов");
    set(KeyField::FlNam, "Пётр");
    set(KeyField::FlOtch, "Сергеевич");
    set(KeyField::FlDRogd, "01.01.1970");
    set(KeyField::FlInn, "771234567890");
    set(KeyField::FlDokKod, "21");
    set(KeyField::FlDokSer, "45 06 123456");
    set(KeyField::SprGod, "2007");
    return v;
}

std::string Joined(const std::vector<std::string>& keys) {
    std::string all;
    for (const std::string& k : keys) {
        std::string shown = k;
        std::replace(shown.begin(), shown.end(), '\x1f', '~');
        all += shown + "\n";
    }
    return all;
}

TEST(CertificateKey, MatchKeysKeepTheirTextsAndOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<KeyField, std::string>> changes;
        const char* keys;
    };
    const Case cases[] = {
        {"every part given",
         {},
         "D~U7707083893/770701001~2007~13~ИВАНОВ|ПЕТР|СЕРГЕЕВИЧ|01.01.1970|21|4506123456\n"
         "I~U7707083893/770701001~2007~13~771234567890\n"
         "N~U7707083893/770701001~2007~17~15.03.2008~13\n"},
        {"blanks trimmed and made one, letters folded, a one-digit kind padded",
         {{KeyField::FlFam, "  ван  дер\tберг "},
          {KeyField::FlNam, "ёлка"},
          {KeyField::FlOtch, "abc xyz"},
          {KeyField::FlDokKod, "3"},
          {KeyField::SprNum, " 17 "}},
         "D~U7707083893/770701001~2007~13~ВАН ДЕР БЕРГ|ЕЛКА|ABC XYZ|01.01.1970|03|4506123456\n"
         "I~U7707083893/770701001~2007~13~771234567890\n"
         "N~U7707083893/770701001~2007~17~15.03.2008~13\n"},
        {"an individual agent, no recipient INN, the year of the date",
         {{KeyField::SprInnUl, ""},
          {KeyField::SprInnFl, "500100732259"},
          {KeyField::FlInn, ""},
          {KeyField::SprGod, ""}},
         "D~F500100732259~2008~13~ИВАНОВ|ПЕТР|СЕРГЕЕВИЧ|01.01.1970|21|4506123456\n"
         "N~F500100732259~2008~17~15.03.2008~13\n"},
        {"no rate: the number alone cannot meet, nor the person", {{KeyField::SprStavka, ""}}, ""},
        {"no number; no birth date",
         {{KeyField::SprNum, ""}, {KeyField::FlDRogd, ""}},
         "I~U7707083893/770701001~2007~13~771234567890\n"},
        {"no agent", {{KeyField::SprInnUl, ""}}, ""},
        {"bytes that are no letters pass as they are",
         {{KeyField::FlFam, "\xD0\x41\xD1Z\xC3\xA9t\xD1\x8F"}},
         "D~U7707083893/"
         "770701001~2007~13~\xD0\x41\xD1Z\xC3\xA9T\xD0\xAF|ПЕТР|СЕРГЕЕВИЧ|01.01.1970|21|"
         "4506123456\n"
         "I~U7707083893/770701001~2007~13~771234567890\n"
         "N~U7707083893/770701001~2007~17~15.03.2008~13\n"},
    };
    for (const Case& c : cases) {
        Values v = Certificate();
        for (const auto& [field, value] : c.changes) v[static_cast<size_t>(field)] = value;
        const std::vector<std::string> keys = CertificateKey::From(v).MatchKeys();
        EXPECT_EQ(Joined(keys), c.keys) << c.what;
        EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << c.what;
    }
}

TEST(CertificateKey, FoldingCases) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"   ", ""},
        {" a  b ", "A B"},
        {"\r\nабвгдежзийклмноп\t", "АБВГДЕЖЗИЙКЛМНОП"},
        {"рстуфхцчшщъыьэюя", "РСТУФХЦЧШЩЪЫЬЭЮЯ"},
        {"Ёё", "ЕЕ"},
        {"z\xD0", "Z\xD0"},
        {"\xD1", "\xD1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(FoldKeyText(in), out) << in;
}

}  // namespace
