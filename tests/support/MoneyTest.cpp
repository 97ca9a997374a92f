// Money: exact parsing of texts, conversion of automation values, and the general-form text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/com/Bstr.h"
#include "platform/locale/RegionalSettings.h"
#include "support/Tools.h"

using namespace norvane;
using com::Variant;

namespace {

const nvlocale::RegionalSettings kRussian{",", "dd.MM.yyyy", ":"};
const nvlocale::RegionalSettings kPoint{".", "MM/dd/yyyy", ":"};

TEST(ParseMoney, ParsesExactlyOrRefuses) {
    struct Case {
        const char* text;
        const char* sep;
        bool ok;
        int64_t value;
    };
    const Case cases[] = {
        {"1234.5", ".", true, 12345000},
        {"1234,5", ",", true, 12345000},
        {"  -0.0001 ", ".", true, -1},
        {"+7", ".", true, 70000},
        {".5", ".", true, 5000},
        {"5.", ".", true, 50000},
        {"0.00005", ".", true, 1},  // more than four decimals: half away from zero
        {"-0.00005", ".", true, -1},
        {"0.00004999", ".", true, 0},
        {"1.99995", ".", true, 20000},
        {"0.1", ".", true, 1000},  // no binary rounding on the way
        {"1e3", ".", true, 10000000},
        {"1.5E-2", ".", true, 150},
        {"000000000000000000000012", ".", true, 120000},
        {"922337203685477.5807", ".", true, std::numeric_limits<int64_t>::max()},
        {"-922337203685477.5808", ".", true, std::numeric_limits<int64_t>::min()},
        {"922337203685477.5808", ".", false, 0},
        {"1e300", ".", false, 0},
        {"1e-300", ".", true, 0},
        {"12,3,4", ",", false, 0},
        {"1234.5", ",", false, 0},
        {"1 234", ".", false, 0},
        {"", ".", false, 0},
        {"-", ".", false, 0},
        {".", ".", false, 0},
        {"1e", ".", false, 0},
        {"abc", ".", false, 0},
        // Digits past the separator that only move the point, and too many of them.
        {"0000.00012345", ".", true, 1},
        {".00005", ".", true, 1},
        {"0.000000000000000000000000000000000001", ".", true, 0},
        {"0.0000", ".", true, 0},
        {"-0", ".", true, 0},
        {"0e999999", ".", true, 0},
        {"1e-4", ".", true, 1},
        {"4.9999e-5", ".", true, 0},
        {"12345678901234567890", ".", false, 0},
        {"99999999999999.9999", ".", true, 999999999999999999},  // 14 digits and four decimals
        {"-123456789012345", ".", true, -1234567890123450000},   // 15 digits
        {"123456789012345.12345", ".", true, 1234567890123451235},
        {"1.23456", ".", true, 12346},
        {"0012.3", ".", true, 123000},
        {"1e100000000", ".", false, 0},
        {"1..5", ".", false, 0},
        {"1.5.", ".", false, 0},
        {"e5", ".", false, 0},
        {"1.5e+", ".", false, 0},
        {"--1", ".", false, 0},
        {"1,5", "", false, 0},  // no separator: whole numbers only
        {"12", "", true, 120000},
    };
    for (const Case& c : cases) {
        int64_t out = -42;
        EXPECT_EQ(ParseMoney(c.text, c.sep, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.value : -42) << c.text;
    }
}

TEST(VarToMoney, StringsFollowTheRegionalSeparator) {
    nvlocale::ScopedRegionalSettings ru(kRussian);
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("1234.5")), 12345000);  // "." is taken as ","
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("1234,5")), 12345000);
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("12,3,4")), 0);
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("")), 0);
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("сто")), 0);

    nvlocale::ScopedRegionalSettings c(kPoint);
    EXPECT_EQ(VarToMoney(Variant::FromUtf8("1234,5")), 12345000);  // "," is taken as "."
}

// Every kind of text an amount may be, short or long, ASCII or not, under both separators.
TEST(VarToMoney, TextsUnderBothSeparators) {
    struct Case {
        std::u16string text;
        int64_t comma, point;  // under "," and under "."
    };
    const std::u16string zeros(64, u'0');
    const Case cases[] = {
        {u"1234.56", 12345600, 12345600},
        {u"1234,56", 12345600, 12345600},
        {u" -12.5 ", -125000, -125000},
        {u"+0,0001", 1, 1},
        {u"\t7\r\n", 70000, 70000},
        {u"1e2", 1000000, 1000000},
        {u"1,5E-2", 150, 150},
        {u"0.00005", 1, 1},
        {u"922337203685477,5807", std::numeric_limits<int64_t>::max(),
         std::numeric_limits<int64_t>::max()},
        {u"-922337203685477.5808", std::numeric_limits<int64_t>::min(),
         std::numeric_limits<int64_t>::min()},
        {u"922337203685477.5808", 0, 0},
        {u"12345678901234567890123", 0, 0},
        {u"1.2.3", 0, 0},
        {u"1,2.3", 0, 0},
        {u".", 0, 0},
        {u"-", 0, 0},
        {u"", 0, 0},
        {u"   ", 0, 0},
        {u"1 234", 0, 0},
        {std::u16string(u"1\0", 2), 10000, 10000},  // a NUL counts as a blank at the ends
        {std::u16string(u"1\0"
                        u"2",
                        3),
         0, 0},                 // and as nothing else
        {u"1\u00A0234", 0, 0},  // a no-break space is no separator
        {u"\u00A0"
         u"5",
         0, 0},                   // nor a blank
        {u"\uFF11\uFF12", 0, 0},  // wide digits are no digits
        {u"сто", 0, 0},
        {zeros.substr(0, 61) + u"1.5", 15000, 15000},  // 64 characters
        {zeros + u"1.5", 15000, 15000},                // longer
        {zeros + u"1.5\u00A0", 0, 0},
    };
    for (const Case& c : cases) {
        Variant v;
        v.vt = com::VT_BSTR;
        v.bstrVal = SysAllocStringLen(c.text.data(), static_cast<com::UINT>(c.text.size()));
        {
            nvlocale::ScopedRegionalSettings ru(kRussian);
            EXPECT_EQ(VarToMoney(v), c.comma) << com::BstrToUtf8(v.bstrVal);
        }
        {
            nvlocale::ScopedRegionalSettings p(kPoint);
            EXPECT_EQ(VarToMoney(v), c.point) << com::BstrToUtf8(v.bstrVal);
            EXPECT_EQ(VarToMoney(Variant::RefTo(&v)), c.point) << com::BstrToUtf8(v.bstrVal);
        }
    }
}

TEST(VarToMoney, NumbersAndOtherKinds) {
    EXPECT_EQ(VarToMoney(Variant::FromDouble(1234.5)), 12345000);
    EXPECT_EQ(VarToMoney(Variant::FromDouble(0.00005)), 1);  // rounded as it reads
    EXPECT_EQ(VarToMoney(Variant::FromDouble(-2.71828)), -27183);
    EXPECT_EQ(VarToMoney(Variant::FromDouble(1e30)), 0);  // out of range
    EXPECT_EQ(VarToMoney(Variant::FromDouble(std::numeric_limits<double>::quiet_NaN())), 0);
    EXPECT_EQ(VarToMoney(Variant::FromCurrency(123456789)), 123456789);

    Variant f;
    f.vt = com::VT_R4;
    f.fltVal = 0.1f;
    EXPECT_EQ(VarToMoney(f), 1000);

    EXPECT_EQ(VarToMoney(Variant::FromI4(5)), 0);  // integers give 0
    EXPECT_EQ(VarToMoney(Variant::Null()), 0);
    EXPECT_EQ(VarToMoney(Variant::FromBool(true)), 0);

    Variant d = Variant::FromDouble(2.5);
    EXPECT_EQ(VarToMoney(Variant::RefTo(&d)), 25000);
    double raw = 3.25;
    Variant typedRef;
    typedRef.vt = com::VT_R8 | com::VT_BYREF;
    typedRef.pdblVal = &raw;
    EXPECT_EQ(VarToMoney(typedRef), 32500);
    typedRef.vt = com::VT_EMPTY;  // not owned: nothing to free
}

TEST(MoneyToText, GeneralFormWithTheGivenSeparator) {
    struct Case {
        int64_t amount;
        const char* text;
    };
    const Case cases[] = {
        {12345000, "1234,5"},
        {0, "0"},
        {10000, "1"},
        {-1, "-0,0001"},
        {1, "0,0001"},
        {1234567890123456, "123456789012,346"},  // 15 significant digits, rounded
        {1234567890123449, "123456789012,345"},
        {99999999999995000, "9999999999999,5"},
        {std::numeric_limits<int64_t>::max(), "922337203685478"},
        {std::numeric_limits<int64_t>::min(), "-922337203685478"},
    };
    for (const Case& c : cases) EXPECT_EQ(MoneyToText(c.amount, ","), c.text) << c.amount;

    nvlocale::ScopedRegionalSettings p(kPoint);
    EXPECT_EQ(MoneyToText(12345000), "1234.5");
}

}  // namespace
