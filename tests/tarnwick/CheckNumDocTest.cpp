// _CheckNumDoc through the exported C function: document numbers against the patterns of the
// identity-document book, and the two working buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "companions/Tarnwick.h"
#include "platform/locale/CodePage.h"

namespace {

namespace cmp = norvane::companions;

bool Fits(const std::string& number, const std::string& pattern) {
    char b25[cmp::kCheckNumDocBuf1Size], b128[cmp::kCheckNumDocBuf2Size];
    return _CheckNumDoc(number.c_str(), pattern.c_str(), b25, b128) != 0;
}

const std::string kFree(25, 'S');

TEST(CheckNumDoc, NumbersAgainstTheBooksPatterns) {
    const struct {
        std::string pattern;
        std::string number;
        bool fits;
    } cases[] = {
        // 21, the passport: blanks where the pattern has them, digits exactly.
        {"99 99 999999", "45 06 123456", true},
        {"99 99 999999", "4506123456", false},
        {"99 99 999999", "45 06 12345", false},
        {"99 99 999999", "45 06 1234567", false},
        {"99 99 999999", "45 О6 123456", false},  // a Cyrillic О for the zero
        {"99 99 999999", "", false},
        // 01, the Soviet passport: a Roman number in Latin capitals, a hyphen, two Cyrillic
        // capitals.
        {"R-ББ 999999", "IV-АБ 123456", true},
        {"R-ББ 999999", "I-ЖЁ 000001", true},
        {"R-ББ 999999", "XXXIX-ЯЯ 999999", true},
        {"R-ББ 999999", "CCCXCIX-АБ 123456", true},  // 399
        {"R-ББ 999999", "IIII-АБ 123456", false},
        {"R-ББ 999999", "VX-АБ 123456", false},
        {"R-ББ 999999", "-АБ 123456", false},
        {"R-ББ 999999", "IV-аб 123456", false},  // capitals only
        {"R-ББ 999999", "IV-AB 123456", false},  // Latin letters
        {"R-ББ 999999", "ІV-АБ 123456", false},  // a Ukrainian І
        {"R-ББ 999999", "IV АБ 123456", false},
        // 07, the military card: "0" is a digit or nothing.
        {"ББ 0999999", "АБ 1234567", true},
        {"ББ 0999999", "АБ 123456", true},
        {"ББ 0999999", "АБ 12345", false},
        {"ББ 0999999", "АБ 12345678", false},
        // Free text of up to 25 characters.
        {kFree, "C4F7K9L21", true},
        {kFree, "Серия АБ № 12345, выдан 2001", false},  // 28 characters
        {kFree, "Серия АБ № 12345/2001", true},
        {kFree, std::string(25, '7'), true},
        {kFree, std::string(26, '7'), false},
        // No pattern (a kind the book gives none): only nothing fits.
        {"", "", true},
        {"", "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fits(c.number, c.pattern), c.fits) << c.pattern << " / " << c.number;
}

TEST(CheckNumDoc, BuffersEndWithNulAndNothingIsWrittenPastThem) {
    char b25[cmp::kCheckNumDocBuf1Size + 8], b128[cmp::kCheckNumDocBuf2Size + 8];
    std::memset(b25, '#', sizeof b25);
    std::memset(b128, '#', sizeof b128);
    // A pattern of 25 Cyrillic letters (50 bytes) does not fit the first buffer: it is cut at a
    // character boundary.
    std::string pattern;
    for (int i = 0; i < 25; ++i) pattern += "Б";
    EXPECT_EQ(_CheckNumDoc("12", pattern.c_str(), b25, b128), 0);
    const size_t n25 = strnlen(b25, cmp::kCheckNumDocBuf1Size);
    EXPECT_EQ(n25, 24u);
    EXPECT_TRUE(nvlocale::IsValidUtf8(std::string_view(b25, n25)));
    EXPECT_LT(strnlen(b128, cmp::kCheckNumDocBuf2Size),
              static_cast<size_t>(cmp::kCheckNumDocBuf2Size));
    for (size_t i = cmp::kCheckNumDocBuf1Size; i < sizeof b25; ++i) EXPECT_EQ(b25[i], '#');
    for (size_t i = cmp::kCheckNumDocBuf2Size; i < sizeof b128; ++i) EXPECT_EQ(b128[i], '#');
    EXPECT_NE(_CheckNumDoc(nullptr, nullptr, nullptr, nullptr), 0);  // nothing fits nothing
}

}  // namespace
