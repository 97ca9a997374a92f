// The text log: creation, append and in-place rewrite, the time stamp, code page and failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "platform/locale/RegionalSettings.h"
#include "support/Error.h"
#include "support/Log.h"

namespace fs = std::filesystem;
using norvane::TLog;
using norvane::TLogOption;

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nvlog-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const char* name) const { return (dir_ / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

TEST_F(LogTest, FirstWriteCreatesFileWithOneLineAndLaterWritesAppend) {
    TLog log(Path("Norvane.log"));
    EXPECT_FALSE(fs::exists(log.FileName()));  // the constructor does not touch the file
    log.Write("first");
    EXPECT_EQ(Read(log.FileName()), "first\r\n");
    TLog other(log.FileName());  // another writer on the same file interleaves in call order
    other.Write("second");
    log.Write("");
    EXPECT_EQ(Read(log.FileName()), "first\r\nsecond\r\n\r\n");
}

TEST_F(LogTest, OriginZeroOverwritesOnlyTheFirstBytes) {
    std::string path = Path("prot.xml");
    std::ofstream(path, std::ios::binary) << "0123456789ABCDEF\r\n";
    TLog log(path);
    log.Write("xyz", TLog::kFromBeginning);
    std::string after = Read(path);
    EXPECT_EQ(after, "xyz\r\n56789ABCDEF\r\n");
    EXPECT_EQ(after.size(), 18u);
}

TEST_F(LogTest, TextIsWrittenAsWindows1251WithQuestionMarksForOtherCharacters) {
    TLog log(Path("Norvane.log"));
    log.Write("Начало работы модуля €中");
    // "Начало" in windows-1251, the euro sign exists there (0x88), the Chinese sign does not.
    std::string bytes = Read(log.FileName());
    EXPECT_EQ(bytes.substr(0, 6), "\xCD\xE0\xF7\xE0\xEB\xEE");
    EXPECT_EQ(bytes.substr(bytes.size() - 5), " \x88?\r\n");
}

TEST_F(LogTest, TimeStampUsesDayMonthYearAndTheRegionalTimeSeparator) {
    std::tm t{};
    t.tm_mday = 5;
    t.tm_mon = 2;
    t.tm_year = 107;
    t.tm_hour = 14;
    t.tm_min = 2;
    t.tm_sec = 9;
    EXPECT_EQ(TLog::StampPrefix(t, ":"), "05.03.2007 14:02:09 -> ");
    EXPECT_EQ(TLog::StampPrefix(t, "."), "05.03.2007 14.02.09 -> ");

    nvlocale::ScopedRegionalSettings dots({",", "dd.MM.yyyy", "."});
    TLog log(Path("Norvane.log"));
    log.Options.Include(TLogOption::TimeStamp);
    log.Write("");  // an empty text with the stamp: date, time, " -> ", CR LF
    log.Options.Exclude(TLogOption::TimeStamp);
    log.Write("plain");
    std::string text = Read(log.FileName());
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d\.\d\d\.\d\d -> \r\nplain\r\n)")))
        << text;
}

TEST_F(LogTest, UnwritableFileRaisesNamingItAndTheLogStaysUsable) {
    TLog log(Path("missing-dir/Norvane.log"));
    try {
        log.Write("x");
        FAIL() << "no error";
    } catch (const norvane::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Невозможно создать файл"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(log.FileName()), std::string::npos);
    }
    fs::create_directories(dir_ / "missing-dir");
    log.Write("x");
    EXPECT_EQ(Read(log.FileName()), "x\r\n");
}

TEST_F(LogTest, ExistingNameThatCannotBeOpenedRaisesTheOpenError) {
    // A folder of that name exists but cannot be opened for writing, whoever runs the test.
    fs::create_directories(dir_ / "Norvane.log");
    TLog log(Path("Norvane.log"));
    try {
        log.Write("x");
        FAIL() << "no error";
    } catch (const norvane::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Невозможно открыть файл"), std::string::npos);
    }
}

}  // namespace
