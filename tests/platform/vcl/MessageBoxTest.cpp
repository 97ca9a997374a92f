// Message boxes: the host's hook, and the console box with and without a terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>

#include <iostream>
#include <stdexcept>

#include "StdioRedirect.h"
#include "platform/vcl/MessageBox.h"

using namespace vcl;

namespace {

TEST(MessageBox, RecorderSeesEveryBoxAndRestoresThePreviousHandler) {
    MessageBoxRecorder outer;
    {
        MessageBoxRecorder inner(MsgResult::Cancel);
        EXPECT_EQ(ShowMessageBox("Ошибка индексации КЛАДР:\r\nнет файла", "Norvane", MsgIcon::Error,
                                 MsgButtons::OkCancel, 7),
                  MsgResult::Cancel);
        ASSERT_EQ(inner.Count(), 1u);
        MessageBoxRequest box = inner.Boxes()[0];
        EXPECT_EQ(box.text, "Ошибка индексации КЛАДР:\r\nнет файла");
        EXPECT_EQ(box.caption, "Norvane");
        EXPECT_EQ(box.icon, MsgIcon::Error);
        EXPECT_EQ(box.buttons, MsgButtons::OkCancel);
        EXPECT_EQ(box.helpContext, 7u);
    }
    EXPECT_EQ(outer.Count(), 0u);
    EXPECT_EQ(ShowMessageBox("second"), MsgResult::Ok);
    EXPECT_EQ(outer.Count(), 1u);
}

TEST(MessageBox, SetHandlerReturnsThePreviousAndAThrowingHandlerGivesTheDefault) {
    auto first = SetMessageBoxHandler([](const MessageBoxRequest&) -> MsgResult {
        throw std::runtime_error("host dialog failed");
    });
    EXPECT_FALSE(first);  // the console box was in force
    EXPECT_EQ(ShowMessageBox("x", "", MsgIcon::None, MsgButtons::Ok), MsgResult::Ok);
    EXPECT_EQ(ShowMessageBox("x", "", MsgIcon::None, MsgButtons::OkCancel), MsgResult::Cancel);
    auto thrower = SetMessageBoxHandler(nullptr);
    EXPECT_TRUE(thrower);
}

TEST(ConsoleMessageBox, WithoutTerminalWritesToStandardErrorAndReturnsAtOnce) {
    int nullIn = ::open("/dev/null", O_RDONLY);
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    MsgResult ok, cancel;
    {
        StdioRedirect redirect(nullIn, pipeFds[1]);
        ok = ShowMessageBox("Строка 1\r\nСтрока 2", "Norvane", MsgIcon::Error);
        cancel = ShowMessageBox("Продолжить?", "", MsgIcon::Warning, MsgButtons::OkCancel);
    }
    ::close(pipeFds[1]);
    std::string out = Drain(pipeFds[0]);
    ::close(pipeFds[0]);
    ::close(nullIn);
    EXPECT_EQ(ok, MsgResult::Ok);
    EXPECT_EQ(cancel, MsgResult::Cancel);  // nobody confirmed
    EXPECT_EQ(out,
              "[Norvane (Ошибка)]\nСтрока 1\nСтрока 2\n"
              "[Предупреждение]\nПродолжить?\n");
}

TEST(ConsoleMessageBox, OnTerminalWaitsForTheUsersAnswer) {
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    termios t{};
    ::tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(slave, TCSANOW, &t);
    ASSERT_EQ(::write(master, "\nno\n", 4), 4);  // Enter for the first box, "no" for the second
    MsgResult ok, cancel;
    {
        StdioRedirect redirect(slave, slave);
        ok = ShowMessageBox("Готово", "", MsgIcon::Information);
        cancel = ShowMessageBox("Продолжить?", "", MsgIcon::None, MsgButtons::OkCancel);
        std::cin.clear();
    }
    std::string out = Drain(master);
    ::close(master);
    ::close(slave);
    EXPECT_EQ(ok, MsgResult::Ok);
    EXPECT_EQ(cancel, MsgResult::Cancel);
    EXPECT_NE(out.find("Готово"), std::string::npos);
    EXPECT_NE(out.find("Нажмите Enter"), std::string::npos);
}

}  // namespace
