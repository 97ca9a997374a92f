// The matcher against the sample classifier: one table of addresses with what each must give
// (accepted, finding, inspection, corrected address), for every way of writing and every kind
// of object the sample holds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "kladr/AddressMatcher.h"
#include "kladr/KladrTestUtil.h"

namespace {

using kladr::Address;
using kladr::MatchOptions;

std::unique_ptr<kladr::Classifier>& Sample() {
    static std::unique_ptr<kladr::Classifier> c = kladr::Classifier::Open(kladrtest::kSample, true);
    return c;
}

struct Case {
    const char* what;
    Address in;  // index, region, district, city, settlement, street, house, building, flat
    bool accepted;
    int finding;
    const char* inspection;
    const char* corrected = "";  // nine-comma form when the address is corrected
    MatchOptions options = {false, false};
};

constexpr MatchOptions kCorrect{true, false};
constexpr MatchOptions kOutdated{false, true};
constexpr MatchOptions kBoth{true, true};

const Case kCases[] = {
    // The way the example files write addresses, and the plain cases.
    {"street and house",
     {"125009", "77", "", "", "", "Тверская ул", "7", "", "110"},
     true,
     0,
     "7710"},
    {"the city is the region",
     {"125009", "77", "", "Москва", "", "Тверская", "1"},
     true,
     0,
     "7710"},
    {"a city in a city region",
     {"124460", "77", "", "Зеленоград г", "", "Панфиловский пр-кт", "3"},
     true,
     0,
     "7735"},
    {"town of an oblast",
     {"143900", "50", "", "Балашиха г", "", "Советская ул", "5", "", "12"},
     true,
     0,
     "5001"},
    {"no index is no index check",
     {"", "50", "", "Балашиха г", "", "Ленина пр-кт", "32А"},
     true,
     0,
     "5001"},
    {"district, town, street",
     {"143003", "50", "Одинцовский р-н", "Одинцово г", "", "Маршала Жукова ул", "34"},
     true,
     0,
     "5032"},
    {"a district in a city region is passed over",
     {"191025", "78", "Центральный р-н", "", "", "Невский пр-кт", "10"},
     true,
     0,
     "7841"},

    // The postal index.
    {"wrong index", {"101000", "77", "", "", "", "Тверская ул", "7"}, false, 8, "7710"},
    {"wrong index corrected",
     {"101000", "77", "", "", "", "Тверская ул", "7"},
     true,
     0,
     "7710",
     ",125009,77,,,,Тверская ул,7,,",
     kCorrect},
    {"the house's own index",
     {"125009", "77", "", "", "", "Тверская ул", "29к2"},
     false,
     8,
     "7710"},

    // Not found, at each level.
    {"no region code", {"", "", "", "", "", "Тверская ул", "7"}, false, 10, ""},
    {"region code not two digits", {"", "7", "", "", "", "", ""}, false, 1, ""},
    {"region not in KLADR", {"", "98", "", "", "", "", ""}, false, 1, ""},
    {"unknown district",
     {"", "50", "Балашихинский р-н", "Балашиха г", "", "", ""},
     false,
     2,
     "5000"},
    {"unknown city", {"", "50", "", "Люберцы г", "", "", ""}, false, 3, "5000"},
    {"unknown settlement",
     {"", "50", "Одинцовский р-н", "", "Жаворонки д", "", ""},
     false,
     5,
     "5032"},
    {"unknown street", {"", "77", "", "", "", "Тверскя ул", "7"}, false, 6, "7700"},
    {"unknown street, inspection of the town",
     {"", "50", "", "Балашиха г", "", "Северная ул", "1"},
     false,
     6,
     "5001"},
    {"house outside every range",
     {"125009", "77", "", "", "", "Тверская ул", "101"},
     false,
     7,
     "7710"},
    {"even number, odd range", {"125375", "77", "", "", "", "Тверская ул", "22"}, false, 7, "7710"},
    {"odd number, even range",
     {"", "50", "Одинцовский р-н", "Одинцово г", "", "Маршала Жукова ул", "33"},
     false,
     7,
     "5032"},

    // House numbers.
    {"building in the house", {"125375", "77", "", "", "", "Тверская ул", "29к2"}, true, 0, "7710"},
    {"building apart", {"125375", "77", "", "", "", "Тверская ул", "29", "2"}, true, 0, "7710"},
    {"building written out",
     {"125375", "77", "", "", "", "Тверская ул", "29 корпус 2"},
     true,
     0,
     "7710"},
    {"corner number", {"125375", "77", "", "", "", "Тверская ул", "29/2"}, true, 0, "7710"},
    {"a structure is not a building",
     {"125375", "77", "", "", "", "Тверская ул", "29стр2"},
     false,
     7,
     "7710"},
    {"another corner", {"125375", "77", "", "", "", "Тверская ул", "29/3"}, false, 7, "7710"},
    {"letter with a blank",
     {"143905", "50", "", "Балашиха г", "", "Ленина пр-кт", "32 А"},
     true,
     0,
     "5001"},
    {"letter with a hyphen, Latin",
     {"143905", "50", "", "Балашиха г", "", "Ленина пр-кт", "32-a"},
     true,
     0,
     "5001"},
    {"a letter the list does not name",
     {"143905", "50", "", "Балашиха г", "", "Ленина пр-кт", "32Б"},
     false,
     7,
     "5001"},
    {"structure", {"101000", "77", "", "", "", "Мясницкая ул", "14 стр. 1"}, true, 0, "7701"},
    {"houses without a street",
     {"143050", "50", "Одинцовский р-н", "", "Назарьево д", "", "4"},
     true,
     0,
     "5032"},
    {"a house the settlement lacks",
     {"143050", "50", "Одинцовский р-н", "", "Назарьево д", "", "5"},
     false,
     7,
     "5032"},

    // The inspection code.
    {"blank at house level: the street's",
     {"101000", "77", "", "", "", "Мясницкая ул", "60"},
     true,
     0,
     "7701"},
    {"blank up to the region", {"", "77", "", "", "", "Новая ул", ""}, true, 0, "7700"},
    {"none at all", {"", "99", "", "", "", "", ""}, true, 0, ""},
    {"blank at settlement level: the district's",
     {"", "50", "Одинцовский р-н", "", "Ивановка д", "Лесная ул", ""},
     true,
     0,
     "5032"},

    // Type words, written the ways people write them.
    {"type first with a dot",
     {"101000", "77", "", "", "", "ул. Мясницкая", "12", "2"},
     true,
     0,
     "7701"},
    {"type written out first",
     {"101000", "77", "", "", "", "улица Мясницкая", "12к2"},
     true,
     0,
     "7701"},
    {"type written out last",
     {"101000", "77", "", "", "", "Мясницкая улица", "12 корп. 2"},
     true,
     0,
     "7701"},
    {"capitals and a trailing dot",
     {"101000", "77", "", "", "", "МЯСНИЦКАЯ УЛ.", "12К2"},
     true,
     0,
     "7701"},
    {"пр. is проспект or проезд",
     {"119049", "77", "", "", "", "пр. Ленинский", "5"},
     true,
     0,
     "7736"},
    {"the type decides between two streets",
     {"109044", "77", "", "", "", "Ленинский пер", ""},
     true,
     0,
     "7709"},
    {"without a type, the house decides",
     {"119049", "77", "", "", "", "Ленинский", "5"},
     true,
     0,
     "7736"},
    {"without a type or a house: ambiguous",
     {"", "77", "", "", "", "Ленинский", ""},
     false,
     11,
     "7700"},
    {"пр-д", {"129343", "77", "", "", "", "пр-д Серебрякова", "3"}, true, 0, "7716"},
    {"проезд", {"129343", "77", "", "", "", "проезд Серебрякова", "3"}, true, 0, "7716"},
    {"б-р", {"127051", "77", "", "", "", "б-р Цветной", "4"}, true, 0, "7707"},
    {"бульвар", {"127051", "77", "", "", "", "Цветной бульвар", "4"}, true, 0, "7707"},
    {"ш.", {"115230", "77", "", "", "", "ш. Каширское", "50"}, true, 0, "7724"},
    {"е for ё", {"111394", "77", "", "", "", "Зеленый пр-кт", "5"}, true, 0, "7720"},
    {"ordinal before the name",
     {"105077", "77", "", "", "", "1-я Парковая ул.", "10"},
     true,
     0,
     "7719"},
    {"ordinal as 1-ая", {"105077", "77", "", "", "", "Парковая 1-ая ул", "10"}, true, 0, "7719"},
    {"a Latin letter in a Cyrillic name",
     {"125009", "77", "", "", "", "Tверская ул", "7"},
     true,
     0,
     "7710"},
    {"г. before the town",
     {"143900", "50", "", "г. Балашиха", "", "Советская ул", "5"},
     true,
     0,
     "5001"},
    {"г without a dot",
     {"143900", "50", "", "г Балашиха", "", "Советская ул", "5"},
     true,
     0,
     "5001"},
    {"г. without a blank",
     {"143900", "50", "", "г.Балашиха", "", "Советская ул", "5"},
     true,
     0,
     "5001"},
    {"город", {"143900", "50", "", "город Балашиха", "", "Советская ул", "5"}, true, 0, "5001"},
    {"district written out",
     {"143003", "50", "Одинцовский район", "Одинцово г", "", "Маршала Жукова ул", "34"},
     true,
     0,
     "5032"},
    {"a village written as the city",
     {"143050", "50", "", "Назарьево д", "", "Центральная ул", "5"},
     true,
     0,
     "5032"},

    // Settlements: at street level, and two of one name.
    {"microdistrict kept at street level",
     {"143912", "50", "", "Балашиха г", "мкр Никольско-Архангельский", "", "7"},
     true,
     0,
     "5001"},
    {"two villages: the street decides",
     {"143071", "50", "Одинцовский р-н", "", "Ивановка д", "Полевая ул", ""},
     true,
     0,
     "5032"},
    {"two villages: ambiguous, one inspection",
     {"", "50", "Одинцовский р-н", "", "Ивановка д", "", ""},
     false,
     11,
     "5032"},

    // Renamed, moved and gone objects.
    {"old name", {"125009", "77", "", "", "", "Горького ул", "7"}, false, 9, "7700"},
    {"old name accepted",
     {"125009", "77", "", "", "", "Горького ул", "7"},
     true,
     0,
     "7710",
     "",
     kOutdated},
    {"old name corrected",
     {"125009", "77", "", "", "", "Горького ул", "7"},
     true,
     0,
     "7710",
     ",125009,77,,,,Тверская ул,7,,",
     kBoth},
    {"moved street",
     {"143003", "50", "Одинцовский р-н", "", "Назарьево д", "Школьная ул", "5"},
     false,
     12,
     "5032"},
    {"moved street found under its new code",
     {"143003", "50", "Одинцовский р-н", "", "Назарьево д", "Школьная ул", "5"},
     true,
     0,
     "5032",
     "",
     kOutdated},
    {"moved street corrected",
     {"143003", "50", "Одинцовский р-н", "", "Назарьево д", "Школьная ул", "5"},
     true,
     0,
     "5032",
     ",143003,50,Одинцовский р-н,Одинцово г,,Школьная ул,5,,",
     kBoth},
    {"moved village",
     {"", "50", "Одинцовский р-н", "", "Старое Село с", "", ""},
     false,
     12,
     "5032"},
    {"moved village corrected",
     {"143060", "50", "Одинцовский р-н", "", "Старое Село с", "", ""},
     true,
     0,
     "5017",
     ",143580,50,Истринский р-н,,Старое Село с,,,,",
     kBoth},
    {"gone street", {"143900", "50", "", "Балашиха г", "", "Заводская ул", ""}, false, 12, "5001"},
    {"gone street accepted",
     {"143900", "50", "", "Балашиха г", "", "Заводская ул", ""},
     true,
     0,
     "5001",
     "",
     kBoth},
};

TEST(AddressMatcherTest, AddressCases) {
    ASSERT_NE(Sample(), nullptr);
    const kladr::AddressMatcher matcher(*Sample());
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const kladr::MatchResult r = matcher.Match(c.in, c.options);
        EXPECT_EQ(r.accepted, c.accepted) << r.message;
        EXPECT_EQ(r.finding, c.finding) << r.message;
        EXPECT_EQ(r.inspection, c.inspection);
        EXPECT_EQ(r.corrected, *c.corrected != '\0');
        if (*c.corrected) {
            EXPECT_EQ(kladr::NineCommaForm(r.address), c.corrected);
        }
        if (!c.accepted) {
            EXPECT_EQ(r.message.rfind(kladr::FindingText(c.finding), 0), 0u) << r.message;
        }
    }
}

TEST(AddressMatcherTest, NoTextMakesItFailOtherwiseThanWithAFinding) {
    const kladr::AddressMatcher matcher(*Sample());
    const std::string odd[] = {"",   " ",   "\xff\xfe", "(((",           "Н(1-",
                               "-",  "//",  "0",        "9999999999999", std::string(300, 'x'),
                               "ул", "д. ", "корп"};
    for (const std::string& s : odd) {
        Address a;
        a.fill(s);
        a[kladr::kRegion] = "77";
        EXPECT_NO_THROW(matcher.Match(a, kBoth)) << s;
        a[kladr::kRegion] = s;
        EXPECT_NO_THROW(matcher.Match(a, kBoth)) << s;
    }
}

// The parser's texts and kinds are those of the bundled error book, which the protocol shows.
TEST(AddressMatcherTest, FindingsAreThoseOfTheErrorBook) {
    std::ifstream in(std::string(NV_SOURCE_DIR) + "/data/books/oshibki.csv");
    std::map<int, std::pair<std::string, std::string>> book;  // code -> text, kind
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#' || !isdigit(static_cast<unsigned char>(line[0])))
            continue;
        std::stringstream fields(line);
        std::string code, text, kind;
        std::getline(fields, code, ',');
        std::getline(fields, text, ',');
        std::getline(fields, kind, ',');
        book[std::stoi(code)] = {text, kind};
    }
    for (int code : {1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12}) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(book.count(code));
        EXPECT_EQ(book[code].first, kladr::FindingText(code));
        EXPECT_EQ(book[code].second, kladr::IsWarning(code) ? "П" : "О");
    }
}

}  // namespace
