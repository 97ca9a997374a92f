// Regional settings: what the installed locales give, the environment, the override, dates.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/locale/RegionalSettings.h"

using namespace nvlocale;

namespace {

const char* const kRussian = "ru_RU.UTF-8";

bool RussianInstalled() { return FromLocale(kRussian).has_value(); }

TEST(RegionalSettings, CLocaleHasPointAndMonthFirstDate) {
    auto c = FromLocale("C");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->decimal, ".");
    EXPECT_EQ(c->shortDate, "MM/dd/yy");
    EXPECT_EQ(c->timeSep, ":");
}

TEST(RegionalSettings, RussianLocaleHasCommaAndDayFirstDate) {
    if (!RussianInstalled()) GTEST_SKIP() << kRussian << " is not installed (scripts/deps.sh)";
    auto ru = FromLocale(kRussian);
    EXPECT_EQ(ru->decimal, ",");
    EXPECT_EQ(ru->shortDate, "dd.MM.yyyy");
    EXPECT_EQ(ru->timeSep, ":");
}

TEST(RegionalSettings, UninstalledLocaleIsReported) {
    EXPECT_FALSE(FromLocale("xx_NOWHERE.UTF-8"));
}

// The process settings are read once, so each case runs in a fresh copy of this program.
class ProcessLocaleTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ProcessLocaleTest, EnvironmentDecidesTheSettingsInForce) {
    if (!RussianInstalled()) GTEST_SKIP() << kRussian << " is not installed (scripts/deps.sh)";
    EXPECT_EXIT(
        {
            ::unsetenv("LC_ALL");
            ::setenv("LANG", "C", 1);
            ::setenv("LC_NUMERIC", kRussian, 1);  // only the numbers are Russian
            RegionalSettings s = Current();
            std::exit(s.decimal == "," && s.shortDate == "MM/dd/yy" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // One category of a locale that is not installed costs the other nothing.
            ::setenv("LC_ALL", "", 1);
            ::setenv("LC_NUMERIC", "xx_NOWHERE.UTF-8", 1);
            ::setenv("LC_TIME", kRussian, 1);
            RegionalSettings s = Current();
            std::exit(s.decimal == "." && s.shortDate == "dd.MM.yyyy" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RegionalSettings, OverrideWinsUntilClearedAndScopesNest) {
    const RegionalSettings base = Current();
    {
        ScopedRegionalSettings outer({",", "dd.MM.yyyy", "."});
        EXPECT_EQ(DecimalSeparator(), ",");
        EXPECT_EQ(TimeSeparator(), ".");
        {
            ScopedRegionalSettings inner({".", "yyyy-MM-dd", ":"});
            EXPECT_EQ(ShortDateFormat(), "yyyy-MM-dd");
        }
        EXPECT_EQ(ShortDateFormat(), "dd.MM.yyyy");  // the outer override is back
    }
    EXPECT_EQ(Current().decimal, base.decimal);
    EXPECT_EQ(Current().shortDate, base.shortDate);

    EXPECT_FALSE(SetOverride({",", "d/M/yy", ":"}));
    auto previous = SetOverride({";", "d", ":"});
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->shortDate, "d/M/yy");
    ClearOverride();
    EXPECT_EQ(Current().decimal, base.decimal);
}

// Readers on other threads, as the run's threads read the separator, see the settings before or
// after each change and never a half-made one (ThreadSanitizer's build checks the rest).
TEST(RegionalSettings, ReadersOnOtherThreadsSeeWholeSettings) {
    const RegionalSettings base = Current();
    const RegionalSettings a{",", "dd.MM.yyyy", "."};
    const RegionalSettings b{".", "yyyy-MM-dd", ":"};
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string d = DecimalSeparator();
                const std::string date = ShortDateFormat();
                if (d != a.decimal && d != b.decimal && d != base.decimal) ++odd;
                if (date != a.shortDate && date != b.shortDate && date != base.shortDate) ++odd;
                const RegionalSettings s = Current();
                const bool whole = (s.decimal == a.decimal && s.shortDate == a.shortDate) ||
                                   (s.decimal == b.decimal && s.shortDate == b.shortDate) ||
                                   (s.decimal == base.decimal && s.shortDate == base.shortDate);
                if (!whole) ++odd;
            }
        });
    for (int i = 0; i < 2000; ++i) {
        ScopedRegionalSettings outer(a);
        { ScopedRegionalSettings inner(b); }
        if (i % 2) ClearOverride();
    }
    stop = true;
    for (std::thread& r : readers) r.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(DecimalSeparator(), base.decimal);
}

// The locale's date format read as a short date pattern; a Thai date writes its year with an
// alternative-form modifier, which must not cost the date its year.
TEST(RegionalSettings, DateFormatsOfLocalesBecomeShortDatePatterns) {
    struct Case {
        const char* strftime;
        const char* pattern;
    };
    const Case cases[] = {
        {"%d.%m.%Y", "dd.MM.yyyy"}, {"%m/%d/%y", "MM/dd/yy"},  {"%D", "MM/dd/yy"},
        {"%F", "yyyy-MM-dd"},       {"%d/%m/%Ey", "dd/MM/yy"}, {"%Od.%Om.%EY", "dd.MM.yyyy"},
        {"%A", "MM/dd/yyyy"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShortDatePatternOf(c.strftime), c.pattern) << c.strftime;
}

TEST(RegionalSettings, ShortDateFollowsThePattern) {
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 107;
    struct Case {
        const char* pattern;
        const char* text;
    };
    const Case cases[] = {
        {"dd.MM.yyyy", "05.03.2007"}, {"MM/dd/yyyy", "03/05/2007"}, {"MM/dd/yy", "03/05/07"},
        {"d.M.yyyy", "5.3.2007"},     {"yyyy-MM-dd", "2007-03-05"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatShortDate(t, c.pattern), c.text) << c.pattern;

    ScopedRegionalSettings ru({",", "dd.MM.yyyy", ":"});
    EXPECT_EQ(FormatShortDate(t), "05.03.2007");
    EXPECT_EQ(TodayShortDate().size(), 10u);
}

}  // namespace
