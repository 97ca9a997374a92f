// Name folding and type words: the spellings that must meet, and those that must not.
#include <gtest/gtest.h>

#include <algorithm>

#include "kladr/Abbreviations.h"
#include "kladr/NameKey.h"
#include "platform/locale/CodePage.h"

namespace {

using kladr::FoldName;

TEST(NameFoldingTest, SpellingsOfOnePlaceMeetAndOthersDoNot) {
    const struct {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"Зелёный", "ЗЕЛЕНЫЙ", true},
        {"Парковая 1-я", "1-я Парковая", true},
        {"Парковая 1-я", "1-ая Парковая", true},
        {"Парковая 1-я", "Парковая 1я", true},
        {"Парковая 1-я", "Парковая 2-я", false},
        {"Маршала Жукова", "Жукова Маршала", true},
        {"Санкт-Петербург", "Санкт Петербург", true},
        {"Саха /Якутия/", "Саха (Якутия)", true},
        {"Tверская", "Тверская", true},    // Latin T typed for Cyrillic
        {"Cоветская", "Советская", true},  // Latin C
        {"Тверская", "Тверская-Ямская", false},
        {"Ленинский", "Ленинская", false},
        {"8 Марта", "8-го Марта", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FoldName(c.a) == FoldName(c.b), c.same) << c.a << " / " << c.b;
    // Latin words stay Latin: only a word with Cyrillic letters takes Latin ones for Cyrillic.
    EXPECT_NE(FoldName("Cosmos"), FoldName("Сosmos"));
}

// The index keys are folded from the stored bytes, the names looked up from UTF-8: both must
// fold alike in both code pages, for every kind of character a field can hold.
TEST(NameFoldingTest, StoredBytesFoldAsTheirText) {
    const char* const names[] = {"Зелёный",  "Парковая 1-я", "1-ая Парковая", "Саха /Якутия/",
                                 "Tверская", "8-го Марта",   "ЁЛКИ-ПАЛКИ",    "Cosmos № 5",
                                 "  ",       "Ъ.ъ,Ь ь-Ё",    "мкр.5а",        "50 лет Октября"};
    for (const char* name : names) {
        for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251}) {
            const std::string bytes = nvlocale::FromUtf8(name, cp);
            EXPECT_EQ(FoldName(bytes, cp), FoldName(nvlocale::ToUtf8(bytes, cp))) << name;
            EXPECT_EQ(kladr::FoldWord(bytes, cp), kladr::FoldWord(nvlocale::ToUtf8(bytes, cp)))
                << name;
        }
    }
    // Names of many one-character words, short enough for the stack and longer.
    for (int n : {100, 128, 200}) {
        std::string alternating;
        for (int i = 0; i < n; ++i) alternating += i % 2 ? "7" : "ж";
        const std::string bytes = nvlocale::FromUtf8(alternating, nvlocale::CodePage::Cp866);
        const std::string folded = FoldName(alternating);
        EXPECT_EQ(FoldName(bytes, nvlocale::CodePage::Cp866), folded) << n;
        EXPECT_EQ(std::count(folded.begin(), folded.end(), ' '), n - 1) << n;
    }
    // Every byte of each code page, one at a time and between letters.
    for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251})
        for (int b = 1; b < 256; ++b) {
            const std::string bytes = nvlocale::FromUtf8("Аб", cp) + static_cast<char>(b) + "x1";
            EXPECT_EQ(FoldName(bytes, cp), FoldName(nvlocale::ToUtf8(bytes, cp))) << b;
        }
}

TEST(NameFoldingTest, TypeWordsAreSplitOffByLevel) {
    kladr::Abbreviations types;
    types.Add(5, "ул", "Улица");
    types.Add(3, "г", "Город");
    types.Add(1, "г", "Город");
    types.Add(3, "пгт", "Поселок городского типа");
    const struct {
        const char* text;
        std::initializer_list<int> levels;
        const char* name;
        const char* type;  // the first type it can mean, "" for none
    } cases[] = {
        {"Москва г", {3}, "Москва", "г"},
        {"г. Москва", {3}, "Москва", "г"},
        {"г Москва", {3}, "Москва", "г"},
        {"г.Москва", {3}, "Москва", "г"},
        {"город Москва", {3}, "Москва", "г"},
        {"поселок городского типа Икша", {3}, "Икша", "пгт"},
        {"Икша п.г.т.", {3}, "Икша", "пгт"},
        {"Мясницкая ул.", {5}, "Мясницкая", "ул"},
        {"УЛИЦА Мясницкая", {5}, "Мясницкая", "ул"},
        {"Мясницкая ул", {3}, "Мясницкая ул", ""},  // not a city type
        {"ул", {5}, "ул", ""},                      // nothing but a type word is a name
        {"Набережная", {5}, "Набережная", ""},
        {"пр. Мира", {5}, "Мира", "пр-кт"},
    };
    for (const auto& c : cases) {
        const kladr::SplitName s = types.Split(c.text, c.levels);
        EXPECT_EQ(s.name, c.name) << c.text;
        EXPECT_EQ(s.types.empty() ? "" : s.types[0].socr, c.type) << c.text;
    }
    // "пр." stands for both types it is written for.
    const auto* pr = types.TypesOf("пр");
    ASSERT_NE(pr, nullptr);
    EXPECT_EQ(pr->size(), 2u);
}

}  // namespace
