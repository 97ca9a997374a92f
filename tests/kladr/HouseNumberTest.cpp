// House numbers against DOMA lists: ranges by parity, buildings, structures, corner numbers and
// letters, written the ways addresses write them.
#include <gtest/gtest.h>

#include "kladr/HouseNumber.h"

namespace {

TEST(HouseNumberTest, ListsCoverTheHousesTheyName) {
    const struct {
        const char* list;
        const char* korp;
        const char* house;
        const char* building;
        bool covered;
    } cases[] = {
        {"Н(5-13)", "", "7", "", true},
        {"Н(5-13)", "", "8", "", false},
        {"Н(5-13)", "", "15", "", false},
        {"Ч(2-20)", "", "20", "", true},
        {"Ч(2-20)", "", "3", "", false},
        {"1-20", "", "13", "", true},
        {"1-20", "", "0", "", false},
        {"1-20", "", "13А", "", false},  // a range covers plain numbers only
        {"1-70,12А", "", "12 а", "", true},
        {"1-70,12А", "", "12-А", "", true},
        {"1-70,12А", "", "12a", "", true},  // Latin a
        {"1,3,Н(5-13)", "", "д. 3", "", true},
        {"29к2", "", "29", "2", true},
        {"29к2", "", "29 корп. 2", "", true},
        {"29к2", "", "29 корпус 2", "", true},
        {"29к2", "", "29", "к2", true},
        {"29к2", "", "29/2", "", false},
        {"29/2", "", "29/2", "", true},
        {"29/2", "", "29", "2", false},
        {"12стр1", "", "12 строение 1", "", true},
        {"12стр1", "", "12", "стр. 1", true},
        {"12стр1", "", "12к1", "", false},
        {"влд5", "", "владение 5", "", true},
        {"31,33", "1", "33", "1", true},
        {"31,33", "1", "33", "", false},
        {"Н(1-9)", "2", "5", "2", true},
        {"Н(1-9)", "2", "5", "", false},
        {"", "", "1", "", false},
        {"Н(1-", "", "1", "", false},
        {"(", "", "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kladr::HouseListCovers(c.list, c.korp, kladr::ParseHouse(c.house, c.building)),
                  c.covered)
            << c.list << " / " << c.korp << " : " << c.house << " / " << c.building;
}

}  // namespace
