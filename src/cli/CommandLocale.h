// The regional settings the norvane command gives the component (decimal separator, the
// protocol's date of receipt).
//
// What a caller may rely on:
//   - With a locale name (--locale), that locale's settings; UsageError when it is not installed.
//   - Without one, each category follows the environment when it names (LC_ALL, then LC_NUMERIC
//     or LC_TIME, then LANG) an installed locale other than C, POSIX and C.UTF-8; a category
//     that does not gets the Russian settings ("," and DD.MM.YYYY), since the protocols are the
//     tax service's and most servers run under C.
//   - `lookup` reads one environment variable (nullptr when unset) and `installed` tells the
//     settings of a named locale; both are parameters so that tests need no real environment.
//   - ApplyCommandLocale puts the result in place for the whole process (the component in it
//     too); the component alone, in another host, keeps following its host's settings.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/locale/RegionalSettings.h"

namespace nvcli {

using EnvLookup = std::function<const char*(const char*)>;
using LocaleLookup = std::function<std::optional<nvlocale::RegionalSettings>(const char*)>;

// Russian regional settings: decimal comma, short date dd.MM.yyyy.
nvlocale::RegionalSettings RussianSettings();

nvlocale::RegionalSettings CommandSettings(const std::optional<std::string>& localeName,
                                           const EnvLookup& lookup, const LocaleLookup& installed);

void ApplyCommandLocale(const std::optional<std::string>& localeName);

}  // namespace nvcli
