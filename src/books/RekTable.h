// The requisite table: every element name of the input format that the checks know, with a
// fixed number. The requisite checks dispatch on these numbers, so the numbering is part of
// the contract: 0 ИдФайл, 3 НомСпр, 7 ОКАТО, 19 КодДоход, 21 КодВычет, 25 ИФНСУвед,
// 51 ВерсПрог, and 52 (kNoRek, an empty name) for an element that is no known requisite.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace norvane {

struct TRekInfo {
    uint8_t Number;
    std::string_view Name;  // UTF-8, as the format spells the element
};

inline constexpr uint8_t kRekCount = 53;
// The number of "no known requisite"; its entry has an empty name.
inline constexpr uint8_t kNoRek = 52;

// Entries 0 to 52, each at the index of its number.
extern const std::array<TRekInfo, kRekCount> RekTable;

// The number of the first entry whose name equals `name` byte for byte (letter case matters:
// "номспр" is no requisite); kNoRek when none does, the empty name included.
uint8_t FindRek(std::string_view name);

}  // namespace norvane
