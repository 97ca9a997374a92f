#include "cli/CommandLocale.h"

#include <cstdlib>
#include <cstring>

#include "cli/Options.h"

namespace nvcli {

namespace {

// The locale a category follows: POSIX's order, LC_ALL over the category over LANG.
std::string Effective(const EnvLookup& lookup, const char* category) {
    for (const char* var : {"LC_ALL", category, "LANG"})
        if (const char* v = lookup(var); v && *v) return v;
    return {};
}

bool Neutral(const std::string& name) {
    return name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0;
}

}  // namespace

nvlocale::RegionalSettings RussianSettings() {
    nvlocale::RegionalSettings s;
    s.decimal = ",";
    s.shortDate = "dd.MM.yyyy";
    s.timeSep = ":";
    return s;
}

nvlocale::RegionalSettings CommandSettings(const std::optional<std::string>& localeName,
                                           const EnvLookup& lookup, const LocaleLookup& installed) {
    if (localeName) {
        auto s = installed(localeName->c_str());
        if (!s) throw UsageError("локаль «" + *localeName + "» не установлена (--locale)");
        return *s;
    }
    nvlocale::RegionalSettings result = RussianSettings();
    const std::string numeric = Effective(lookup, "LC_NUMERIC");
    if (!Neutral(numeric))
        if (auto s = installed(numeric.c_str())) result.decimal = s->decimal;
    const std::string time = Effective(lookup, "LC_TIME");
    if (!Neutral(time))
        if (auto s = installed(time.c_str())) {
            result.shortDate = s->shortDate;
            result.timeSep = s->timeSep;
        }
    return result;
}

void ApplyCommandLocale(const std::optional<std::string>& localeName) {
    nvlocale::SetOverride(CommandSettings(
        localeName, [](const char* v) { return std::getenv(v); },
        [](const char* n) { return nvlocale::FromLocale(n); }));
}

}  // namespace nvcli
