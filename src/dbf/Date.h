// Calendar dates as xBase keeps them: a Julian day number, 0 for the empty date.
// What a caller may rely on: FromYmd and ParseDtos accept only real calendar dates (Gregorian),
// ToDtos gives "YYYYMMDD" or eight blanks for the empty date, and the day numbers are those that
// FoxPro writes into date index keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dbf {

struct Date {
    int32_t julian = 0;  // 0 = the empty date

    bool Empty() const { return julian == 0; }
    // nullopt when the day does not exist (31 April, month 13, year 0).
    static std::optional<Date> FromYmd(int year, int month, int day);
    void ToYmd(int& year, int& month, int& day) const;
    // "YYYYMMDD"; eight blanks for the empty date.
    std::string ToDtos() const;
    // Eight digits YYYYMMDD; blanks, NULs or all zeros give the empty date; anything else that is
    // no real date gives nullopt.
    static std::optional<Date> ParseDtos(std::string_view text);

    friend bool operator==(Date a, Date b) { return a.julian == b.julian; }
};

}  // namespace dbf
