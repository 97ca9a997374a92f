#include "platform/locale/RegionalSettings.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace nvlocale {
namespace {

// Money texts ask for the separator dozens of times per certificate, from more than one thread,
// and a host usually sets its settings once: reading the settings in force is one load, with no
// lock and no copy beyond the field asked for. So that a reader never holds settings that are
// gone, every override stays where it was made for the life of the process, each distinct one
// once: a process uses a handful of them.
std::mutex g_mutex;                   // guards g_kept and the writers of g_override
std::deque<RegionalSettings> g_kept;  // every override set so far; a deque never moves them
std::atomic<const RegionalSettings*> g_override{nullptr};  // one of g_kept, or none

// nl_langinfo gives strftime directives; the composite ones are spelt out first so that the
// separator between hours and minutes can be found.
std::string ExpandComposites(const std::string& fmt) {
    std::string out;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%' || i + 1 >= fmt.size()) {
            out += fmt[i];
            continue;
        }
        char c = fmt[++i];
        // An alternative-form modifier ("%Ey" in Thai dates, "%OH") leaves the field it
        // modifies: dropping the directive with it would lose the year or the hours.
        if ((c == 'E' || c == 'O') && i + 1 < fmt.size()) c = fmt[++i];
        switch (c) {
            case 'T': out += "%H:%M:%S"; break;
            case 'r': out += "%I:%M:%S %p"; break;
            case 'R': out += "%H:%M"; break;
            case 'D': out += "%m/%d/%y"; break;
            case 'F': out += "%Y-%m-%d"; break;
            default:
                out += '%';
                out += c;
                break;
        }
    }
    return out;
}

std::string DatePatternFromStrftime(const std::string& dfmt) {
    std::string fmt = ExpandComposites(dfmt);
    std::string out;
    bool sawField = false;
    for (size_t i = 0; i < fmt.size(); ++i) {
        char c = fmt[i];
        if (c != '%' || i + 1 >= fmt.size()) {
            // A letter that would read as a field is left out rather than misread.
            if (c != 'd' && c != 'M' && c != 'y') out += c;
            continue;
        }
        switch (fmt[++i]) {
            case 'd':
                out += "dd";
                sawField = true;
                break;
            case 'e':
                out += "d";
                sawField = true;
                break;
            case 'm':
                out += "MM";
                sawField = true;
                break;
            case 'Y':
                out += "yyyy";
                sawField = true;
                break;
            case 'y':
                out += "yy";
                sawField = true;
                break;
            case 'C': break;
            default: break;  // names of days and months have no short form here
        }
    }
    return sawField ? out : std::string("MM/dd/yyyy");
}

std::string TimeSeparatorFromStrftime(const std::string& tfmt) {
    std::string fmt = ExpandComposites(tfmt);
    for (size_t i = 0; i + 1 < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        char c = fmt[i + 1];
        if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
            size_t start = i + 2;
            size_t end = fmt.find('%', start);
            if (end == std::string::npos || end == start) break;
            return fmt.substr(start, end - start);
        }
        ++i;
    }
    return ":";
}

// One category of the named locale, or of "C" when `fallback` and it is not installed.
locale_t OpenCategory(int mask, const char* name, bool fallback) {
    locale_t loc = newlocale(mask, name, static_cast<locale_t>(0));
    if (!loc && fallback) loc = newlocale(mask, "C", static_cast<locale_t>(0));
    return loc;
}

RegionalSettings Read(locale_t numeric, locale_t time) {
    RegionalSettings s;
    const char* radix = nl_langinfo_l(RADIXCHAR, numeric);
    s.decimal = (radix && *radix) ? radix : ".";
    const char* dfmt = nl_langinfo_l(D_FMT, time);
    s.shortDate = ShortDatePatternOf(dfmt ? dfmt : "");
    const char* tfmt = nl_langinfo_l(T_FMT, time);
    s.timeSep = TimeSeparatorFromStrftime(tfmt ? tfmt : "");
    return s;
}

const RegionalSettings& ProcessSettings() {
    static const RegionalSettings settings = [] {
        auto s = FromLocale("");
        return s ? *s : RegionalSettings{};
    }();
    return settings;
}

}  // namespace

std::string ShortDatePatternOf(const std::string& strftimeFormat) {
    return DatePatternFromStrftime(strftimeFormat);
}

std::optional<RegionalSettings> FromLocale(const char* name) {
    if (!name) name = "";
    // From the environment each category is taken on its own, so that one uninstalled
    // category (say LC_TIME) does not cost the other its settings.
    const bool fromEnvironment = *name == '\0';
    locale_t numeric = OpenCategory(LC_NUMERIC_MASK, name, fromEnvironment);
    locale_t time = OpenCategory(LC_TIME_MASK, name, fromEnvironment);
    std::optional<RegionalSettings> result;
    if (numeric && time) result = Read(numeric, time);
    if (numeric) freelocale(numeric);
    if (time) freelocale(time);
    return result;
}

namespace {

const RegionalSettings& InForce() {
    const RegionalSettings* o = g_override.load(std::memory_order_acquire);
    return o ? *o : ProcessSettings();
}

}  // namespace

RegionalSettings Current() { return InForce(); }

std::optional<RegionalSettings> SetOverride(const RegionalSettings& settings) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const RegionalSettings* previous = g_override.load(std::memory_order_relaxed);
    const RegionalSettings* kept = nullptr;
    for (const RegionalSettings& k : g_kept)
        if (k.decimal == settings.decimal && k.shortDate == settings.shortDate &&
            k.timeSep == settings.timeSep)
            kept = &k;
    if (!kept) kept = &g_kept.emplace_back(settings);
    g_override.store(kept, std::memory_order_release);
    return previous ? std::optional<RegionalSettings>(*previous) : std::nullopt;
}

void ClearOverride() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_override.store(nullptr, std::memory_order_release);
}

std::string DecimalSeparator() { return InForce().decimal; }
std::string TimeSeparator() { return InForce().timeSep; }
std::string ShortDateFormat() { return InForce().shortDate; }

std::string FormatShortDate(const std::tm& tm, const std::string& pattern) {
    std::string out;
    char buf[16];
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        if (c == 'd' || c == 'M') {
            int v = c == 'd' ? tm.tm_mday : tm.tm_mon + 1;
            std::snprintf(buf, sizeof buf, run >= 2 ? "%02d" : "%d", v);
            out += buf;
        } else if (c == 'y') {
            int year = tm.tm_year + 1900;
            if (run <= 2) std::snprintf(buf, sizeof buf, "%02d", ((year % 100) + 100) % 100);
            else std::snprintf(buf, sizeof buf, "%04d", year);
            out += buf;
        } else {
            out.append(run, c);
        }
        i += run;
    }
    return out;
}

std::string FormatShortDate(const std::tm& tm) { return FormatShortDate(tm, ShortDateFormat()); }

std::string TodayShortDate() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatShortDate(local);
}

}  // namespace nvlocale
