// Regional settings of the process: the decimal separator, the short date format and the time
// separator, as the machine's users expect to see them in protocols, logs and money texts.
//
// Source: the process locale from the environment (LC_ALL, LC_NUMERIC, LC_TIME, LANG), read once
// on first use through newlocale(LC_ALL_MASK, "", ...). A category whose locale is not installed
// falls back to "C". Under ru_RU the decimal separator is "," and the short date "dd.MM.yyyy";
// under C or en_US it is "." and "MM/dd/yyyy"-like.
//
// A host or a test may put explicit settings in place (SetOverride); they win over the locale
// until ClearOverride. All functions are thread-safe and never throw. Reading the settings in
// force (Current and the shorthands) takes no lock, so any thread may ask as often as it likes;
// each override stays in memory for the life of the process, each distinct one once.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace nvlocale {

struct RegionalSettings {
    // The decimal separator, one character as UTF-8 ("," or "." in practice).
    std::string decimal = ".";
    // The short date pattern: "d"/"dd" day, "M"/"MM" month, "yy"/"yyyy" year; every other
    // character is literal. Example: "dd.MM.yyyy".
    std::string shortDate = "MM/dd/yyyy";
    // The separator between hours, minutes and seconds, as UTF-8 (":" in practice).
    std::string timeSep = ":";
};

// The settings of the named locale ("" = from the environment, "C", "ru_RU.UTF-8", ...), read
// fresh; nullopt when that locale is not installed. Does not consult the override.
std::optional<RegionalSettings> FromLocale(const char* name);

// The short date pattern that a date format of strftime's form (the locale's D_FMT) stands
// for: "%d.%m.%Y" gives "dd.MM.yyyy", "%D" gives "MM/dd/yy". A field written with an
// alternative-form modifier ("%Ey", "%Od") counts as the plain field. A format without a day,
// month or year field gives "MM/dd/yyyy".
std::string ShortDatePatternOf(const std::string& strftimeFormat);

// The settings in force: the override when one is set, else the process locale (read once).
RegionalSettings Current();

// Puts explicit settings in place for the whole process; returns the override that was in
// force before (nullopt when none), so that a caller can restore it.
std::optional<RegionalSettings> SetOverride(const RegionalSettings& settings);
void ClearOverride();

// Shorthands for Current().decimal, .timeSep and .shortDate.
std::string DecimalSeparator();
std::string TimeSeparator();
std::string ShortDateFormat();

// The date of `tm` (tm_mday, tm_mon, tm_year) in the short date pattern of `Current()` or of
// the given pattern. Example: 5 March 2007 gives "05.03.2007" under "dd.MM.yyyy".
std::string FormatShortDate(const std::tm& tm);
std::string FormatShortDate(const std::tm& tm, const std::string& pattern);
// Today's local date in the current short date format.
std::string TodayShortDate();

// Sets an override for the life of the object and restores the previous state after it.
class ScopedRegionalSettings {
public:
    explicit ScopedRegionalSettings(const RegionalSettings& settings)
        : previous_(SetOverride(settings)) {}
    ~ScopedRegionalSettings() {
        if (previous_) SetOverride(*previous_);
        else ClearOverride();
    }
    ScopedRegionalSettings(const ScopedRegionalSettings&) = delete;
    ScopedRegionalSettings& operator=(const ScopedRegionalSettings&) = delete;

private:
    std::optional<RegionalSettings> previous_;
};

}  // namespace nvlocale
