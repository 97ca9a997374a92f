// xBase expressions: values, types and widths over one fixture record, and the errors of bad text.
#include <gtest/gtest.h>

#include "TestUtil.h"
#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"
#include "dbf/TableWriter.h"
#include "dbf/Value.h"
#include "platform/com/Utf.h"

using namespace dbftest;

namespace {

class ExpressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto w = dbf::TableWriter::Create(dir_ / "E.DBF", {{"KOD", 'C', 4},
                                                           {"NAIM", 'C', 20},
                                                           {"SUM", 'N', 10, 2},
                                                           {"BLANKN", 'N', 6},
                                                           {"BLANKC", 'C', 5},
                                                           {"DATAN", 'D', 8},
                                                           {"DATAK", 'D', 8},
                                                           {"FLAG", 'L', 1}});
        for (int i = 0; i < 6; ++i) w.Append({"", "", "", "", "", "", "", ""});
        w.Append({"0104", "  Иванов", "1234.5", "", "", "20060305", "", "T"});
        w.Close();
        table_.emplace(dbf::Table::Open(dir_ / "E.DBF"));
    }
    std::string Eval(const std::string& text) {
        auto e = dbf::Expression::Compile(text, *table_);
        return e.EvaluateUtf8(*table_, 7);
    }
    TempDir dir_;
    std::optional<dbf::Table> table_;
};

}  // namespace

TEST_F(ExpressionTest, Values) {
    struct Case {
        const char* expr;
        const char* value;
    } cases[] = {
        {"KOD", "0104"},
        {"ALLT(NAIM)", "Иванов"},
        {"ALLTRIM(NAIM) + \"|\" + KOD + '|' + [x]", "Иванов|0104|x"},
        {"TRIM(NAIM) + '!'", "  Иванов!"},
        {"RTRIM(NAIM) + '!'", "  Иванов!"},
        {"LTRIM(NAIM) - '!'", "Иванов!            "},
        {"'ab  ' - 'cd'", "abcd  "},
        {"UPPER('иванов ёж abc')", "ИВАНОВ ЁЖ ABC"},
        {"LOWER('ИВАНОВ ЁЖ ABC')", "иванов ёж abc"},
        {"UPPE(ALLT(NAIM))", "ИВАНОВ"},
        {"SUBSTR(KOD, 2, 2)", "10"},
        {"SUBS(KOD, 3)", "04"},
        {"SUBSTR(KOD, 9)", ""},
        {"SUBSTR(KOD, 0, 2)", "01"},
        {"LEFT(KOD, 2) + RIGHT(KOD, 3)", "01104"},
        {"LEFT(KOD, 10)", "0104"},
        {"STR(SUM, 10, 2)", "   1234.50"},
        {"STR(SUM)", "      1235"},
        {"STR(12345, 3)", "***"},
        {"STR(123.456, 5, 2)", "123.5"},
        {"STR(-2.5, 6, 1)", "  -2.5"},
        // Halves round away from zero for either sign, on the decimal value the number stands
        // for (2.675 is 2.67499999... in binary).
        {"STR(-2.5)", "        -3"},
        {"STR(2.5)", "         3"},
        {"STR(-0.5)", "        -1"},
        {"STR(-2.675, 6, 2)", " -2.68"},
        {"STR(2.675, 5, 2)", " 2.68"},
        {"STR(-0.001, 5, 2)", " 0.00"},
        {"STR(9.995, 5, 2)", "10.00"},
        {"STR(10 ^ 400, 4)", "****"},
        // Computed positions and lengths far out of range are clamped, never converted as they are.
        {"SUBSTR(KOD, VAL('99999999999'), 2) + '|'", "|"},
        {"SUBSTR(KOD, 2, VAL('99999999999'))", "104"},
        {"LEFT(KOD, -VAL('99999999999')) + '|'", "|"},
        {"VAL('0000000000000000000000000000000000000000000000000000000000000000000012')", "12"},
        {"VAL('  12.5abc') + 1", "13.5"},
        {"VAL('x')", "0"},
        {"VAL(KOD)", "104"},
        {"DTOS(DATAN)", "20060305"},
        {"DTOS(DATAK) + '|'", "        |"},
        {"DTOS(DATAN + 27)", "20060401"},
        {"DATAN - DATAN", "0"},
        {"EMPTY(DATAK)", "T"},
        {"Empty(DATAK)", "T"},
        {"EMPT(NAIM)", "F"},
        {"EMPTY(BLANKC)", "T"},
        {"EMPTY(BLANKN)", "T"},
        {"EMPTY(SUM)", "F"},
        {"EMPTY(0)", "T"},
        {"EMPTY(.F.)", "T"},
        {"EMPTY(FLAG)", "F"},
        {"IIF(SUM > 1000, 'big', 'small')", "big"},
        {"IIF(EMPTY(DATAK), KOD, 'x')", "0104"},
        {"KOD = '01'", "T"},
        {"KOD = ''", "T"},
        {"'01' = KOD", "F"},
        {"KOD == '01'", "F"},
        {"KOD == '0104  '", "T"},
        {"KOD <> '01'", "F"},
        {"KOD # '02'", "T"},
        {"KOD != '0104'", "F"},
        {"KOD < '0105' .AND. KOD >= '0104' .AND. KOD <= '0104 '", "T"},
        {"'10' $ KOD", "T"},
        {"'99' $ KOD", "F"},
        {"SUM >= 1234.5 .AND. SUM < 1234.51", "T"},
        {".NOT. FLAG .OR. SUM > 0", "T"},
        {"!FLAG", "F"},
        {".not. .t. .or. .F.", "F"},
        {"(1 + 2) * 3 = 9", "T"},
        {"1 + 2 * 3", "7"},
        {"2 ^ 3 ** 2", "512"},
        {"10 % 3", "1"},
        {"-SUM", "-1234.5"},
        {"7 / 2", "3.5"},
        {"INT(7 / 2)", "3"},
        {"LEN(NAIM)", "20"},
        {"LEN(ALLT(NAIM))", "6"},
        {"DELETED()", "F"},
        {"RECNO()", "7"},
        {"DATAN < DATAN + 1", "T"},
        {"FLAG = .T.", "T"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(Eval(c.expr), c.value);
    }
}

TEST_F(ExpressionTest, TypesAndWidthsKnownAtCompileTime) {
    struct Case {
        const char* expr;
        dbf::ValueType type;
        int width;
    } cases[] = {
        {"KOD + NAIM", dbf::ValueType::Character, 24},
        {"ALLT(NAIM)", dbf::ValueType::Character, -1},
        {"SUBSTR(NAIM, 3, 5)", dbf::ValueType::Character, 5},
        {"SUBSTR(NAIM, 18)", dbf::ValueType::Character, 3},
        {"DTOS(DATAN) + KOD", dbf::ValueType::Character, 12},
        {"STR(SUM, 8)", dbf::ValueType::Character, 8},
        {"UPPER(KOD)", dbf::ValueType::Character, 4},
        {"SUM", dbf::ValueType::Numeric, -1},
        {"DATAN", dbf::ValueType::Date, -1},
        {"EMPTY(DATAK)", dbf::ValueType::Logical, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        auto e = dbf::Expression::Compile(c.expr, *table_);
        EXPECT_EQ(e.Type(), c.type);
        EXPECT_EQ(e.Width(), c.width);
    }
}

TEST_F(ExpressionTest, BadExpressionsAreClearErrors) {
    struct Case {
        const char* expr;
        const char* says;
    } cases[] = {
        {"", "пустое выражение"},
        {"KOD +", "оборвано"},
        {"NOFIELD", "нет поля NOFIELD"},
        {"KOD + 1", "несовместимые типы"},
        {"ALLT(", "оборвано"},
        {"FOO(KOD)", "неизвестная функция FOO"},
        {"ALL(KOD)", "неизвестная функция ALL"},
        {"'abc", "не закрыта строка"},
        {"SUBSTR(KOD)", "аргумент"},
        {"IIF(FLAG, 1, 'a')", "ветви разных типов"},
        {"KOD .AND. FLAG", ".AND."},
        {"KOD = 1", "сравнение"},
        {"KOD KOD", "лишний текст"},
        {"KOD & 1", "недопустимый символ"},
        {"(KOD", "ожидается «)»"},
        {"FLAG < .T.", "на равенство"},
        // Constant integer arguments must fit an int; any book's index can carry such a key.
        {"STR(1,9999999999)", "аргумент 2 функции STR (9999999999) вне допустимых пределов"},
        {"STR(1, 10, -9999999999)", "аргумент 3 функции STR"},
        {"SUBSTR(KOD,9999999999,2)", "аргумент 2 функции SUBSTR"},
        {"SUBS(KOD, 1, -2147483648)", "аргумент 3 функции SUBSTR"},
        {"LEFT(KOD, 99999999999999999999)", "аргумент 2 функции LEFT"},
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         "вне допустимых пределов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        try {
            dbf::Expression::Compile(c.expr, *table_);
            ADD_FAILURE() << "compiled";
        } catch (const dbf::Error& e) {
            std::string m = e.what();
            EXPECT_NE(m.find(c.says), std::string::npos) << m;
            EXPECT_NE(m.find(std::string("«") + c.expr + "»"), std::string::npos) << m;
            EXPECT_NE(m.find("позиция"), std::string::npos) << m;
        }
    }
    // The largest constants that fit are accepted.
    EXPECT_EQ(Eval("SUBSTR(KOD, 2147483647, -2147483647) + LEFT(KOD, 2147483647)"), "0104");
    auto div = dbf::Expression::Compile("SUM / BLANKN", *table_);
    EXPECT_THROW(div.Evaluate(*table_, 7), dbf::Error);
    // A date past the calendar is an error of the evaluation, not a wrapped day number.
    auto far = dbf::Expression::Compile("DTOS(DATAN + 10000000000)", *table_);
    EXPECT_THROW(far.Evaluate(*table_, 7), dbf::Error);
    EXPECT_EQ(Eval("DTOS(DATAK + 10000000000) + '|'"), "        |");  // the empty date stays empty
    auto notLogical = dbf::Expression::Compile("KOD", *table_);
    EXPECT_THROW(notLogical.IsTrue(*table_, 7), dbf::Error);
}

// An index file may carry any text: nesting is bounded, so that neither compiling nor evaluating
// can exhaust the stack (these depths overflowed it).
TEST_F(ExpressionTest, DeepNestingIsRefusedNotAStackOverflow) {
    auto repeat = [](const std::string& s, size_t n) {
        std::string r;
        for (size_t i = 0; i < n; ++i) r += s;
        return r;
    };
    for (const std::string& deep :
         {repeat("(", 20000) + "1" + repeat(")", 20000), "1" + repeat("+1", 120000),
          repeat("-", 120000) + "1", repeat("ALLT(", 20000) + "KOD" + repeat(")", 20000),
          repeat(".NOT. ", 300) + "FLAG", "1" + repeat("^1", 300)}) {
        SCOPED_TRACE(deep.substr(0, 12));
        try {
            dbf::Expression::Compile(deep, *table_);
            ADD_FAILURE() << "compiled";
        } catch (const dbf::Error& e) {
            EXPECT_NE(std::string(e.what()).find("вложено глубже 256 уровней"), std::string::npos);
        }
    }
    EXPECT_EQ(Eval(repeat("(", 200) + "KOD" + repeat(")", 200)), "0104");
    EXPECT_EQ(Eval("0" + repeat("+1", 255)), "255");
}

TEST_F(ExpressionTest, EvaluatesRecordAfterRecordWithoutStaleText) {
    // Views into one record must not leak into the next evaluation.
    auto e = dbf::Expression::Compile("ALLT(NAIM) + '|' + KOD", *table_);
    EXPECT_EQ(e.EvaluateUtf8(*table_, 7), "Иванов|0104");
    EXPECT_EQ(e.EvaluateUtf8(*table_, 1), "|    ");
    EXPECT_EQ(e.EvaluateUtf8(*table_, 7), "Иванов|0104");
    dbf::Value copy = e.Evaluate(*table_, 7);
    e.Evaluate(*table_, 1);
    EXPECT_EQ(copy.ToUtf8(table_->CodePage()), "Иванов|0104");
    EXPECT_THROW(e.Evaluate(std::string_view("short"), 1), dbf::Error);
}

// The automation layer turns text results into UTF-16 straight from the code page: every byte
// must give the character that the UTF-8 form gives.
TEST(ValueText, Utf16FromTheCodePageMatchesTheUtf8Form) {
    for (auto cp : {nvlocale::CodePage::Cp866, nvlocale::CodePage::Cp1251}) {
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
        dbf::Value v;
        v.text = all;
        std::u16string got(all.size(), u'\0');
        dbf::CodePageToUtf16(all, cp, got.data());
        EXPECT_EQ(got, com::Utf8ToUtf16(v.ToUtf8(cp)))
            << (cp == nvlocale::CodePage::Cp866 ? "866" : "1251");
    }
}
