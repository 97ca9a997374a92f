// The wait window: the console line on a terminal and without one, and the host's factory.
#include <gtest/gtest.h>
#include <pty.h>

#include "StdioRedirect.h"
#include "platform/vcl/WaitWindow.h"

using namespace vcl;

namespace {

TEST(ConsoleWaitWindow, WithoutTerminalWritesEachShownTextOnce) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        ConsoleWaitWindow w(fds[1]);
        EXPECT_EQ(w.Text(), kDefaultWaitText);
        EXPECT_FALSE(w.IsVisible());
        w.SetText("hidden text");  // nothing is written while hidden
        w.SetText("Количество обработанных справок: 5");
        w.Show();
        w.Show();  // the same text again: no new line
        w.SetText("Количество обработанных справок: 10");
        EXPECT_TRUE(w.IsVisible());
        w.Hide();
        EXPECT_FALSE(w.IsVisible());
        w.Show();  // shown anew after Hide
    }
    ::close(fds[1]);
    EXPECT_EQ(Drain(fds[0]),
              "Количество обработанных справок: 5\n"
              "Количество обработанных справок: 10\n"
              "Количество обработанных справок: 10\n");
    ::close(fds[0]);
}

TEST(ConsoleWaitWindow, OnTerminalRewritesOneLineAndErasesItWhenHidden) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    {
        ConsoleWaitWindow w(slave);
        w.Show();
        w.SetText("two\r\nlines");  // kept as given, drawn on one line
        EXPECT_EQ(w.Text(), "two\r\nlines");
    }  // destroyed while visible: the line is erased
    std::string out = Drain(master);
    ::close(master);
    ::close(slave);
    EXPECT_EQ(out,
              "\r" + std::string(kDefaultWaitText) + "\x1b[K" + "\rtwo  lines\x1b[K" + "\r\x1b[K");
}

TEST(WaitWindowFactory, HostFactoryIsUsedAndRecordingObservesTexts) {
    {
        ScopedRecordingWaitFactory rec;
        {
            auto w = CreateWaitWindow();
            w->Show();
            w->SetText("Пожалуйста, ждите... Идет процесс индексации КЛАДР");
            w->Show();
            w->Hide();
        }
        EXPECT_EQ(rec.log().ShownTexts(),
                  (std::vector<std::string>{std::string(kDefaultWaitText),
                                            "Пожалуйста, ждите... Идет процесс индексации КЛАДР"}));
        auto events = rec.log().Events();
        ASSERT_EQ(events.size(), 6u);
        EXPECT_EQ(events.front().kind, WaitEvent::Created);
        EXPECT_EQ(events.back().kind, WaitEvent::Destroyed);
    }
    // With the scope gone the console window is back; a factory that yields nothing falls
    // back to it as well, so callers never get a null window.
    EXPECT_NE(dynamic_cast<ConsoleWaitWindow*>(CreateWaitWindow().get()), nullptr);
    auto previous = SetWaitWindowFactory([] { return std::unique_ptr<WaitWindow>(); });
    EXPECT_NE(dynamic_cast<ConsoleWaitWindow*>(CreateWaitWindow().get()), nullptr);
    SetWaitWindowFactory(std::move(previous));
}

}  // namespace
