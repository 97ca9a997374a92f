// _CheckMonoRek through the exported C function: a table of valid and invalid values for every
// rule, and the C boundary (buffers, null pointers, the cut of a long message).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "companions/Tarnwick.h"
#include "platform/locale/CodePage.h"
#include "tarnwick/CalendarDate.h"

namespace {

namespace cmp = norvane::companions;

struct Answer {
    int32_t code;
    int32_t kind;
    std::string message;
};

Answer Check(const std::string& element, const std::string& value, const std::string& context) {
    char message[cmp::kCheckMonoRekMessageSize];
    std::memset(message, 'x', sizeof message);
    int32_t kind = 0;
    const int32_t code =
        _CheckMonoRek(message, &kind, element.c_str(), value.c_str(), context.c_str());
    return {code, kind, std::string(message, strnlen(message, sizeof message))};
}

const std::string kBooks = std::string(NV_DATA_DIR) + "/books/";

std::string Year(int offset) { return std::to_string(tarnwick::Today().year + offset); }

struct Case {
    std::string element, value, context;
    int32_t code;  // expected result
    int32_t kind;  // expected kind for a finding
};

void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element + " «" + c.value + "» context «" + c.context + "»");
        const Answer a = Check(c.element, c.value, c.context);
        EXPECT_EQ(a.code, c.code) << a.message;
        if (c.code > 0) {
            EXPECT_EQ(a.kind, c.kind);
            EXPECT_FALSE(a.message.empty());
        } else {
            EXPECT_EQ(a.kind, 0);  // no finding: the kind is not written
        }
        if (c.code == 0) {
            EXPECT_EQ(a.message, "");
        }
    }
}

constexpr int32_t E = 2, W = 3;  // kinds: error, warning

TEST(CheckMonoRek, TaxpayerNumbers) {
    RunCases({
        // Well-known organisations and an individual; the same with the last digit changed.
        {"ИННЮЛ", "7707083893", kBooks, 0, 0},
        {"ИННЮЛ", "7830002293", kBooks, 0, 0},
        {"ИННЮЛ", "7736050003", kBooks, 0, 0},
        {"ИННЮЛ", "7702070139", kBooks, 0, 0},
        {"ИННЮЛ", "7707083894", kBooks, 29, E},
        {"ИННЮЛ", "7830002290", kBooks, 29, E},
        {"ИННЮЛ", "7736050004", kBooks, 29, E},
        {"ИННФЛ", "500100732259", kBooks, 0, 0},
        {"ИННФЛ", "500100732258", kBooks, 29, E},
        {"ИННФЛ", "500100732269", kBooks, 29, E},  // the first check digit
        // The form: an organisation's number where a person's belongs, letters, blanks.
        {"ИННФЛ", "7707083893", kBooks, 44, E},
        {"ИННЮЛ", "500100732259", kBooks, 44, E},
        {"ИННЮЛ", "77070838ЯЯ", kBooks, 44, E},
        {"ИННЮЛ", "", kBooks, 44, E},
        {"ИННЮЛ", " 7707083893", kBooks, 44, E},
    });
}

TEST(CheckMonoRek, Dates) {
    RunCases({
        {"ДатаСпр", "15.03.2008", "", 0, 0},
        {"ДатаСпр", "29.02.2008", "", 0, 0},
        {"ДатаСпр", "29.02.2007", "", 26, E},
        {"ДатаСпр", "31.04.2007", "", 26, E},
        {"ДатаСпр", "00.01.2007", "", 26, E},
        {"ДатаСпр", "15.13.2007", "", 26, E},
        {"ДатаСпр", "5.03.2008", "", 26, E},
        {"ДатаСпр", "2008-03-15", "", 26, E},
        {"ДатаСпр", "15/03/2008", "", 26, E},
        {"ДатаСпр", "01.01." + Year(1), "", 27, E},
        {"ДатаУвед", "15.02.2006", "", 0, 0},
        {"ДатаУвед", "30.02.2006", "", 26, E},
        {"ДатаРожд", "02.01.1900", "15.03.2008", 0, 0},
        {"ДатаРожд", "01.01.1900", "15.03.2008", 61, E},
        {"ДатаРожд", "14.03.2008", "15.03.2008", 0, 0},
        {"ДатаРожд", "15.03.2008", "15.03.2008", 28, E},
        {"ДатаРожд", "16.03.2008", "15.03.2008", 28, E},
        {"ДатаРожд", "31.02.1970", "15.03.2008", 26, E},
        // Without a usable certificate date the comparison is not made: a notice says so.
        {"ДатаРожд", "01.02.1970", "", -1, 0},
        {"ДатаРожд", "01.02.1970", "15.3.2008", -1, 0},
        {"ГодДох", "2006", "", 0, 0},
        {"ГодДох", Year(0), "", 0, 0},
        {"ГодДох", "2005", "", 25, E},
        {"ГодДох", Year(1), "", 25, E},
        {"ГодДох", "07", "", 25, E},
        {"ГодДох", "20О7", "", 25, E},  // a Cyrillic О
    });
}

TEST(CheckMonoRek, AmountsAndTax) {
    RunCases({
        {"СумДоход", "1500.50", "", 0, 0},
        {"СумДоход", "1500,50", "", 0, 0},
        {"СумДоход", "1500.5", "", 0, 0},
        {"СумДоход", "0", "", 0, 0},
        {"СГДСумм", "123456789012345.99", "", 0, 0},
        {"СГДСумм", "1234567890123456", "", 34, E},  // 16 digits
        {"СумВычет", "1.234", "", 34, E},
        {"СумВычет", "1.2.3", "", 34, E},
        {"СумВычет", "1,500.00", "", 34, E},
        {"СумВычет", ".50", "", 34, E},
        {"СумВычет", "+5", "", 34, E},
        {"СумВычет", "", "", 34, E},
        {"СумВычет", "12a", "", 34, E},
        {"ВзыскИФНС", "-5", "", 35, E},
        {"ДолгНА", "-0.00", "", 0, 0},
        // At the rate 13 the tax is 13 % of the base in whole roubles, give or take a rouble.
        {"НИОблСумм", "1300", "13|10000.00", 0, 0},
        {"НИОблСумм", "1301", "13|10000.00", 0, 0},
        {"НИОблСумм", "1299", "13|10000,00", 0, 0},
        {"НИОблСумм", "1302", "13|10000.00", 36, E},
        {"НИОблСумм", "1298", "13|10000.00", 36, E},
        {"НИОблСумм", "1301", "13|10003.85", 0, 0},  // 1300.50 rounds up to 1301
        {"НИОблСумм", "1303", "13|10003.85", 36, E},
        {"НИОблСумм", "1299", "13|10003.84", 0, 0},  // 1300.4992 rounds down to 1300
        {"НИОблСумм", "5", "30|10000.00", 0, 0},     // other rates are not compared
        {"НИОблСумм", "1300", "13|", -1, 0},
        {"НИОблСумм", "-1", "13|10000.00", 35, E},
    });
}

TEST(CheckMonoRek, RatesCodesAndIdentifiers) {
    RunCases({
        {"Ставка", "13", "1", 0, 0},
        {"Ставка", "9", "1", 0, 0},
        {"Ставка", "35", "1", 0, 0},
        {"Ставка", "30", "2", 0, 0},
        {"Ставка", "15", "2", 0, 0},
        {"Ставка", "12", "1", 30, E},
        {"Ставка", "", "1", 30, E},
        {"Ставка", "130", "1", 30, E},
        {"Ставка", "30", "1", 32, W},
        {"Ставка", "15", "1", 32, W},
        {"Ставка", "13", "2", 32, W},
        {"КодРегион", "01", "", 0, 0},
        {"КодРегион", "77", "", 0, 0},
        {"КодРегион", "89", "", 0, 0},
        {"КодРегион", "99", "", 0, 0},
        {"КодРегион", "00", "", 56, E},
        {"КодРегион", "90", "", 56, E},
        {"КодРегион", "7", "", 56, E},
        {"КодРегион", "7A", "", 56, E},
        {"ОКАТО", "45000000000", kBooks, 0, 0},
        {"ОКАТО", "4500000000", kBooks, 42, E},
        {"ОКАТО", "4500000000A", kBooks, 42, E},
        {"НомСпр", "12", "", 0, 0},
        {"НомСпр", "12A", "", 37, E},
        {"НомСпр", "", "", 37, E},
        {"НомСпр", "-1", "", 37, E},
        // The file's identifier is its name without the extension, letter case aside; a
        // renamed file gets a warning only.
        {"ИдФайл", "ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1",
         "ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1.xml", 0, 0},
        {"ИдФайл", "доход-2ндфл-7707-7707083893770701001-20080315-1",
         "ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1.XML", 0, 0},
        {"ИдФайл", "ДОХОД-2НДФЛ-7707-7707083893770701001-20080315-1", "копия.xml", 23, W},
        {"ИдФайл", "a.b", "a.b.xml", 0, 0},
        {"ВерсФорм", "4.00001", "4.00001", 0, 0},
        {"ВерсФорм", "4.00002", "4.00001", 24, E},
        {"ВерсФорм", "3.00", "4.00001", 0, 0},  // the 2005 format is refused on its own
        {"ВерсПрог", "что угодно", "", 0, 0},
        {"НеРеквизит", "1", "", 0, 0},
        {"", "", "", 0, 0},
    });
}

TEST(CheckMonoRek, Names) {
    RunCases({
        {"Фамилия", "Иванов", "1", 0, 0},
        {"Фамилия", "Салтыков-Щедрин", "1", 0, 0},
        {"Фамилия", "Ёлкина", "1", 0, 0},
        {"Имя", "Д'Артаньян", "1", 0, 0},
        {"Отчество", "", "1", 0, 0},  // an absent patronymic
        {"Фамилия", "Ivanov", "1", 64, W},
        {"Фамилия", "Иванов2", "1", 33, E},
        {"Фамилия", "Иванов_", "2", 33, E},
        {"Имя", "Anne-Marie O’Neil", "2", 0, 0},
        {"Имя", "J. R.", "2", 0, 0},
        {"Фамилия", "Шмидт", "2", 0, 0},
        {"Фамилия", "Müller", "2", 33, E},  // no letter of the file's code page
        {"Фамилия", "Ivanov2", "1", 33, E},
    });
}

TEST(CheckMonoRek, DeductionsAgainstIncomeAndLimit) {
    RunCases({
        {"КодВычет", "501", kBooks + "|1|2720|13|5000.00|4000.00", 0, 0},
        {"КодВычет", "501", kBooks + "|1|2720|13|5000,00|4000,00", 0, 0},
        {"КодВычет", "501", kBooks + "|1|2720|13|3000.00|3500.00", 54, E},
        {"КодВычет", "501", kBooks + "|1|2720|13|10000.00|4000.01", 55, E},
        {"КодВычет", "503", kBooks + "|2||13||4500.00", 55, E},
        {"КодВычет", "103", kBooks + "|2||13||4800.00", 0, 0},  // standard deductions: no limit
        {"КодВычет", "311", kBooks + "|2||13||100000.00", 0, 0},
        // Without the book, the law's limit of the untaxed parts of income.
        {"КодВычет", "505", "/nonexistent/|1|2740|35|9000.00|4500.00", 55, E},
        {"КодВычет", "201", "/nonexistent/|1|1530|13|9000.00|4500.00", 0, 0},
        {"КодВычет", "501", kBooks + "|1|2720|13|5000.00|", -1, 0},
    });
}

TEST(CheckMonoRek, BuffersAreNeverOverrunAndAlwaysEndWithNul) {
    // A long value quoted in the message: the message is cut before the buffer's end, at a
    // character boundary, with a NUL inside the buffer.
    std::string longName;
    for (int i = 0; i < 200; ++i) longName += "Ж";
    char guarded[cmp::kCheckMonoRekMessageSize + 16];
    std::memset(guarded, '#', sizeof guarded);
    int32_t kind = 0;
    ASSERT_EQ(_CheckMonoRek(guarded, &kind, "ИдФайл", longName.c_str(), "a.xml"), 23);
    const size_t length = strnlen(guarded, cmp::kCheckMonoRekMessageSize);
    ASSERT_LT(length, static_cast<size_t>(cmp::kCheckMonoRekMessageSize));
    EXPECT_GE(length, static_cast<size_t>(cmp::kCheckMonoRekMessageSize) - 4);
    EXPECT_TRUE(nvlocale::IsValidUtf8(std::string_view(guarded, length)));
    for (size_t i = cmp::kCheckMonoRekMessageSize; i < sizeof guarded; ++i)
        EXPECT_EQ(guarded[i], '#') << i;

    // Null pointers read as empty texts or are not written.
    EXPECT_EQ(_CheckMonoRek(nullptr, nullptr, "НомСпр", "A", ""), 37);
    EXPECT_EQ(_CheckMonoRek(guarded, &kind, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(guarded[0], '\0');
    kind = 0;
    EXPECT_EQ(_CheckMonoRek(guarded, &kind, "НомСпр", nullptr, nullptr), 37);
    EXPECT_EQ(kind, 2);
}

}  // namespace
