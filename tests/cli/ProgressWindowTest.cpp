// The progress line: the count as the component gives it, with the rate and the time taken.
#include <gtest/gtest.h>

#include "cli/ProgressWindow.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(ProgressWindow, AddsTheRateAndTheTimeToACountAndLeavesOtherTextsAlone) {
    const struct {
        std::string text;
        std::chrono::steady_clock::duration elapsed;
        std::string shown;
    } cases[] = {
        {"Количество обработанных справок: 5000", seconds(4),
         "Количество обработанных справок: 5000 (1250 в секунду, прошло 0:04)"},
        {"Количество обработанных справок: 3", milliseconds(1500),
         "Количество обработанных справок: 3 (2 в секунду, прошло 0:01)"},
        {"Количество обработанных справок: 1000000", seconds(3725),
         "Количество обработанных справок: 1000000 (268 в секунду, прошло 1:02:05)"},
        {"Количество обработанных справок: 1", milliseconds(0),
         "Количество обработанных справок: 1 (— в секунду, прошло 0:00)"},
        {"Пожалуйста, ждите ... Идет процесс индексации справочников", seconds(9),
         "Пожалуйста, ждите ... Идет процесс индексации справочников"},
        {"Количество обработанных справок: 12 из 30", seconds(1),
         "Количество обработанных справок: 12 из 30"},
    };
    for (const auto& c : cases) EXPECT_EQ(nvcli::ProgressText(c.text, c.elapsed), c.shown);
}

}  // namespace
