// Dates as the format writes them: DD.MM.YYYY, two digits for day and month, four for the year,
// and a day that exists in the Gregorian calendar (29.02 only in leap years).
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace tarnwick {

struct CalendarDate {
    int year = 0;
    int month = 0;
    int day = 0;
    auto operator<=>(const CalendarDate&) const = default;
};

// The date the text names; nullopt unless it is exactly DD.MM.YYYY of a real day (year 0001 to
// 9999; no blanks, no other separators).
std::optional<CalendarDate> ParseDate(std::string_view text);

// Today's date on the local clock.
CalendarDate Today();

}  // namespace tarnwick
