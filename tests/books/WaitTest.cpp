// The component's wait form over the platform's wait window.
#include <gtest/gtest.h>

#include "books/Wait.h"

using namespace norvane;
using vcl::WaitEvent;

namespace {

TEST(TfmWait, DefaultTextShowAndHideThenGoneWithItsScope) {
    vcl::ScopedRecordingWaitFactory windows;
    {
        TfmWait wait;
        EXPECT_EQ(wait.Text(), "Пожалуйста, ждите ... Идет процесс индексации справочников");
        EXPECT_FALSE(wait.IsVisible());
        wait.ShowWait();
        EXPECT_TRUE(wait.IsVisible());
        wait.SetText("Пожалуйста, ждите... Идет процесс индексации КЛАДР");
        EXPECT_EQ(wait.Text(), "Пожалуйста, ждите... Идет процесс индексации КЛАДР");
        wait.HideWait();
        EXPECT_FALSE(wait.IsVisible());
        wait.ShowWait();
    }
    auto events = windows.log().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, WaitEvent::Destroyed);
    EXPECT_EQ(
        windows.log().ShownTexts(),
        (std::vector<std::string>{"Пожалуйста, ждите ... Идет процесс индексации справочников",
                                  "Пожалуйста, ждите... Идет процесс индексации КЛАДР"}));
}

}  // namespace
