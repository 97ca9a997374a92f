// String utilities: cleaning and comparison, delimited and comma texts, fixed widths, files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/locale/RegionalSettings.h"
#include "support/Tools.h"

using namespace norvane;
using Items = std::vector<std::string>;

namespace {

TEST(CleanText, RemovesControlCharactersWithoutBlanksThenTrims) {
    EXPECT_EQ(CleanText("\r\n    Иванов\tИван  "), "ИвановИван");
    EXPECT_EQ(CleanText("\x01\x1f"), "");
    EXPECT_EQ(CleanText(" a b "), "a b");  // inner blanks stay
    EXPECT_EQ(CleanText(""), "");
}

TEST(SameString, FoldsOnlyLatinLetters) {
    struct Case {
        const char* a;
        const char* b;
        bool caseSensitive;
        bool same;
    };
    const Case cases[] = {
        {"TMP_SPR", "tmp_spr", false, true},
        {"Справка", "справка", false, false},  // Cyrillic case is not folded
        {"Справка", "Справка", false, true},
        {"TMP_SPR", "tmp_spr", true, false},
        {"abc", "abcd", false, false},
        {"[", "{", false, false},  // only a-z fold, not the bytes 32 apart around them
        {"", "", false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SameString(c.a, c.b, c.caseSensitive), c.same) << c.a << " / " << c.b;
}

TEST(SplitString, CutsTrimsAndSkipsAsAsked) {
    struct Case {
        const char* text;
        const char* sep;
        bool trim;
        bool skip;
        Items items;
    };
    const Case cases[] = {
        {"a | b |c", "|", true, false, {"a", "b", "c"}},
        {"a | b |c", "|", false, false, {"a ", " b ", "c"}},
        {"a||b|", "|", false, false, {"a", "", "b", ""}},
        {"a||b|", "|", false, true, {"a", "b"}},
        {"a :: b", "::", true, false, {"a", "b"}},
        {"", "|", false, false, {""}},
        {"", "|", false, true, {}},
        {"whole", "", false, false, {"whole"}},  // no separator to cut at: one item
    };
    for (const Case& c : cases) {
        Items target = {"left over"};
        SplitString(c.text, c.sep, target, c.trim, c.skip);
        EXPECT_EQ(target, c.items) << '"' << c.text << '"';
    }
}

TEST(PipeAndDelimitedItems, PickTheNthPiece) {
    EXPECT_EQ(GetPipeItem(" a | | c ", 1), "a");
    EXPECT_EQ(GetPipeItem(" a | | c ", 2), "");
    EXPECT_EQ(GetPipeItem(" a | | c ", 3), "c");
    EXPECT_EQ(GetPipeItem(" a | | c ", 4), "");
    EXPECT_EQ(GetPipeItem("a", 0), "");

    EXPECT_EQ(GetDelimitedItem("А, Б, В", ',', 1), "А");
    EXPECT_EQ(GetDelimitedItem("А, Б, В", ',', 3), " В");  // untrimmed
    EXPECT_EQ(GetDelimitedItem("А, Б, В", ',', 4), "");
    EXPECT_EQ(GetDelimitedItem("А, Б, В", ',', 0), "");
    EXPECT_EQ(GetDelimitedItem("А,Б;Колонка", ';', 2), "Колонка");
    EXPECT_EQ(GetDelimitedItem("whole", ';', 1), "whole");
    EXPECT_EQ(GetDelimitedItem("a;", ';', 2), "");
    EXPECT_EQ(CountDelimitedItems("А, Б, В", ','), 3);
    EXPECT_EQ(CountDelimitedItems("", ','), 1);
    EXPECT_EQ(CountDelimitedItems(",,", ','), 3);
}

TEST(CommaText, FollowsTheQuotingAndSeparatingRules) {
    struct Case {
        const char* text;
        Items items;
    };
    const Case cases[] = {
        {"", {}},
        {"   ", {}},
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"\"a b\",c", {"a b", "c"}},
        {"А Б,В", {"А", "Б", "В"}},  // blanks separate as commas do
        {"  a ,  b", {"a", "b"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"\"open", {"open"}},  // an unclosed quote runs to the end
        {",a", {"", "a"}},
        {"А,Б;Колонка", {"А", "Б;Колонка"}},
        {"$Атр", {"$Атр"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommaItems(c.text), c.items) << '"' << c.text << '"';
        EXPECT_EQ(CountCommaItems(c.text), static_cast<int>(c.items.size())) << c.text;
    }
    EXPECT_EQ(GetCommaItem("А,Б,В", 3), "В");
    EXPECT_EQ(GetCommaItem("А,Б,В", 4), "");
    EXPECT_EQ(CountCommaItems(std::string("a\0b", 3)), 1);  // a NUL ends the text
}

TEST(FixedWidth, CountsCharactersNotBytes) {
    EXPECT_EQ(FitWidth("12", 7), "12     ");
    EXPECT_EQ(FitWidth("12345678", 7), "1234567");
    EXPECT_EQ(FitWidth("Справка", 3), "Спр");  // cut between characters, never inside one
    EXPECT_EQ(FitWidth("Жук", 5), "Жук  ");
    EXPECT_EQ(FitWidth("abc", 0), "");
    EXPECT_EQ(PadLeft("1", 2, "0"), "01");
    EXPECT_EQ(PadLeft("Я", 3, " "), "  Я");
    EXPECT_EQ(PadLeft("123", 2, "0"), "123");
    EXPECT_EQ(PadLeft("1", 3, "ab"), "abab1");  // the pad text goes in (width - length) times
    EXPECT_EQ(Spaces(3), "   ");
    EXPECT_EQ(Spaces(-1), "");
}

TEST(SmallTexts, IsOneOfAndApostrophes) {
    EXPECT_TRUE(IsOneOf("01", {"02", "01"}));
    EXPECT_FALSE(IsOneOf("01", {}));
    EXPECT_FALSE(IsOneOf("a", {"A"}));
    std::vector<std::string> list = {"x", "y"};
    EXPECT_TRUE(IsOneOf("y", list));
    EXPECT_EQ(RemoveApostrophes("O'Bri'en"), "OBrien");
    const std::pair<const char*, const char*> lineBreaks[] = {
        {"", ""},
        {"\r\n", " "},
        {"a\r\nb\r\n", "a b "},
        {"\r\r\n", "\r "},
        {"\n\r", "\n\r"},
        {"a\rb\nc", "a\rb\nc"},
        {"\r\n\r\n", "  "},
        {"строка\r\nещё", "строка ещё"},
    };
    for (const auto& [text, blanked] : lineBreaks) EXPECT_EQ(CrLfToBlank(text), blanked) << text;
}

TEST(DecimalSeparator, NormalizesToTheRegionalOne) {
    {
        nvlocale::ScopedRegionalSettings ru({",", "dd.MM.yyyy", ":"});
        EXPECT_EQ(LocaleDecimalSeparator(), ",");
        EXPECT_EQ(NormalizeDecimalSeparator("1.5,2"), "1,5,2");
    }
    nvlocale::ScopedRegionalSettings c({".", "MM/dd/yyyy", ":"});
    EXPECT_EQ(LocaleDecimalSeparator(), ".");
    EXPECT_EQ(NormalizeDecimalSeparator("1.5,2"), "1.5.2");
}

TEST(SaveTextToFile, WritesWindows1251AndReportsFailureAsFalse) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("nvsave-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string file = (dir / "Ошибка.sql").string();
    std::ofstream(file) << "a much longer old content";
    ASSERT_TRUE(SaveTextToFile("Да", file));
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(bytes, "\xC4\xE0\r\n");
    EXPECT_FALSE(SaveTextToFile("x", (dir / "no" / "such.sql").string()));
    fs::remove_all(dir);
}

TEST(Values, AllNullAndIsBlank) {
    using com::Variant;
    EXPECT_TRUE(AllNull(std::span<const Variant>()));
    EXPECT_TRUE(AllNull({Variant::Null(), Variant::Null()}));
    EXPECT_FALSE(AllNull({Variant::Null(), Variant::FromUtf8("")}));
    EXPECT_FALSE(AllNull({Variant::Empty()}));

    Variant null = Variant::Null();
    EXPECT_TRUE(AllNull({Variant::RefTo(&null)}));  // references are followed

    EXPECT_TRUE(IsBlank(Variant::Null()));
    EXPECT_TRUE(IsBlank(Variant::FromUtf8("")));
    EXPECT_FALSE(IsBlank(Variant::FromUtf8(" ")));
    EXPECT_FALSE(IsBlank(Variant::FromI4(0)));
    EXPECT_FALSE(IsBlank(Variant::Empty()));
}

}  // namespace
