// The command's regional settings: Russian unless the environment names a real locale.
#include <gtest/gtest.h>

#include <map>

#include "cli/CommandLocale.h"
#include "cli/Options.h"

namespace {

using nvlocale::RegionalSettings;

RegionalSettings English() {
    RegionalSettings s;
    s.decimal = ".";
    s.shortDate = "MM/dd/yyyy";
    return s;
}

struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::optional<std::string> locale;
    const char* decimal;
    const char* shortDate;
};

TEST(CommandLocale, RussianUnlessTheEnvironmentNamesAnInstalledLocale) {
    // Installed here: C, POSIX, C.UTF-8 (as neutral as an unset variable) and en_US.UTF-8.
    auto installed = [](const char* name) -> std::optional<RegionalSettings> {
        const std::string n = name;
        if (n == "en_US.UTF-8") return English();
        if (n == "C" || n == "POSIX" || n == "C.UTF-8") return English();
        return std::nullopt;
    };
    const Case cases[] = {
        {"nothing set", {}, {}, ",", "dd.MM.yyyy"},
        {"LC_ALL=C", {{"LC_ALL", "C"}}, {}, ",", "dd.MM.yyyy"},
        {"LANG=POSIX", {{"LANG", "POSIX"}}, {}, ",", "dd.MM.yyyy"},
        {"LANG=C.UTF-8", {{"LANG", "C.UTF-8"}}, {}, ",", "dd.MM.yyyy"},
        {"LANG names a real locale", {{"LANG", "en_US.UTF-8"}}, {}, ".", "MM/dd/yyyy"},
        {"LC_ALL=C wins over LANG",
         {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}},
         {},
         ",",
         "dd.MM.yyyy"},
        {"a locale that is not installed", {{"LANG", "de_DE.UTF-8"}}, {}, ",", "dd.MM.yyyy"},
        {"LC_NUMERIC alone", {{"LC_NUMERIC", "en_US.UTF-8"}}, {}, ".", "dd.MM.yyyy"},
        {"LC_TIME alone", {{"LC_TIME", "en_US.UTF-8"}, {"LC_NUMERIC", "C"}}, {}, ",", "MM/dd/yyyy"},
        {"--locale over the environment", {{"LANG", "en_US.UTF-8"}}, "C", ".", "MM/dd/yyyy"},
    };
    for (const Case& c : cases) {
        auto lookup = [&](const char* var) -> const char* {
            auto it = c.env.find(var);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const RegionalSettings s = nvcli::CommandSettings(c.locale, lookup, installed);
        EXPECT_EQ(s.decimal, c.decimal) << c.what;
        EXPECT_EQ(s.shortDate, c.shortDate) << c.what;
    }
    EXPECT_THROW(nvcli::CommandSettings(
                     std::string("xx_XX"), [](const char*) { return nullptr; }, installed),
                 nvcli::UsageError);
}

}  // namespace
