// The requisite numbers the checks dispatch on.
#include <gtest/gtest.h>

#include <string>

#include "books/RekTable.h"

using namespace norvane;

namespace {

TEST(FindRek, KnownNamesExactlyAndEverythingElseIsNoRequisite) {
    const struct {
        std::string name;
        int number;
    } cases[] = {
        {"ИдФайл", 0},
        {"НомСпр", 3},
        {"ОКАТО", 7},
        {"КодДоход", 19},
        {"КодВычет", 21},
        {"ИФНСУвед", 25},
        {"ВерсПрог", 51},
        {"номспр", 52},
        {"", 52},
        {"НомСпр ", 52},
        {"Справка", 52},
        // As long as a requisite and alike in all but one letter; a single byte.
        {"НАОблСумм", 52},
        {"ИННФК", 52},
        {"Х", 52},
        {"\x01", 52},
    };
    for (const auto& c : cases) EXPECT_EQ(FindRek(c.name), c.number) << c.name;
}

TEST(FindRek, EveryEntryIsFoundUnderItsOwnNumber) {
    // A duplicated or misplaced name would send some element to the wrong check.
    for (int i = 0; i < kNoRek; ++i) {
        EXPECT_EQ(RekTable[i].Number, i);
        EXPECT_FALSE(RekTable[i].Name.empty());
        EXPECT_EQ(FindRek(RekTable[i].Name), i) << RekTable[i].Name;
    }
    EXPECT_EQ(RekTable[kNoRek].Number, kNoRek);
    EXPECT_TRUE(RekTable[kNoRek].Name.empty());
}

}  // namespace
