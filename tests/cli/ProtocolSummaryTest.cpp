// The command's reading of a protocol's head and error records: a whole protocol, one its run
// left cut short, the records and fields that count, and a file that holds no document; and
// the reading done while the run commits, which counts only for a file left as it was read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "cli/EarlySummary.h"
#include "cli/ProtocolSummary.h"

namespace {

namespace fs = std::filesystem;

class ProtocolSummaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = (fs::temp_directory_path() / ("nv-summary-" + std::to_string(::getpid()) + ".xml"))
                    .string();
    }
    void TearDown() override { fs::remove(path_); }
    std::optional<nvcli::ProtocolSummary> Read(const std::string& bytes) {
        std::ofstream(path_, std::ios::binary) << bytes;
        error_.clear();
        return nvcli::ReadProtocolSummary(path_, error_);
    }

    std::string path_;
    std::string error_;
};

using Fatal = std::vector<std::pair<std::string, std::string>>;

const std::string kHead =
    "<?xml version='1.0'?>\n<PROT_OBR_Тест2006>\n  <ОбщСвПрот>\n    <ПрОбр>03</ПрОбр>\n"
    "    <КолДокОбр>12     </КолДокОбр>\n  </ОбщСвПрот>\n  <СодПерСв>\n";
const std::string kFatal =
    "<СвПоОшибке><КодОшибки>99</КодОшибки><ТекстОш>Фатальная ошибка: диск полон</ТекстОш>"
    "<ТипОшибки>1</ТипОшибки></СвПоОшибке>\n";
const std::string kWarning =
    "<СвПоОшибке><КодОшибки>41</КодОшибки><ТекстОш>Недопустимая длина элемента</ТекстОш>"
    "<ТипОшибки>3</ТипОшибки></СвПоОшибке>\n";
const std::string kFooter = "  </СодПерСв>\n</PROT_OBR_Тест2006>\n";

TEST_F(ProtocolSummaryTest, HeadRecordsAndFooter) {
    struct Case {
        const char* name;
        std::string bytes;
        int records;
        Fatal fatal;
        bool finished;
    } cases[] = {
        {"whole",
         kHead + kWarning + kFatal + kWarning + kFooter,
         3,
         {{"99", "Фатальная ошибка: диск полон"}},
         true},
        // A run stopped on a full disk leaves the protocol where its last write ended: the
        // record open there counts with what it holds.
        {"cut inside a record",
         kHead + kWarning + kFatal.substr(0, kFatal.find("</ТипОшибки>")),
         2,
         {{"99", "Фатальная ошибка: диск полон"}},
         false},
        {"cut inside a text", kHead + kFatal.substr(0, kFatal.find("диск")), 1, {}, false},
        // A record inside another's child is part of it; only the first field of a name counts.
        {"nested and repeated",
         kHead + "<СвПоОшибке><ТипОшибки>3</ТипОшибки><ТипОшибки>1</ТипОшибки><Доп>" + kFatal +
             "</Доп></СвПоОшибке>" + kFooter,
         1,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Read(c.bytes);
        ASSERT_TRUE(s.has_value()) << error_;
        EXPECT_EQ(s->Value("ПрОбр"), "03");
        EXPECT_EQ(s->Value("КолДокОбр"), "12");
        EXPECT_EQ(s->errorRecords, c.records);
        EXPECT_EQ(s->fatalRecords, c.fatal);
        EXPECT_EQ(s->finished, c.finished);
    }
}

TEST_F(ProtocolSummaryTest, OnlyTheFirstHeadCountsAndAValueCutShortKeepsItsPart) {
    auto s = Read(
        "<?xml version='1.0'?><П><ОбщСвПрот><А>1<Б>2</Б></А></ОбщСвПрот>"
        "<ОбщСвПрот><В>3</В></ОбщСвПрот><ОбщСвПрот><Г>45");
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->values, (std::vector<std::pair<std::string, std::string>>{{"А", "12"}}));
    s = Read(kHead.substr(0, kHead.find("03") + 1));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->Value("ПрОбр"), "0");
}

TEST_F(ProtocolSummaryTest, AFileWithoutADocumentCannotBeRead) {
    EXPECT_FALSE(Read("").has_value());
    EXPECT_NE(error_.find("не удалось прочитать протокол"), std::string::npos);
    // Anything else is read as far as it goes, as a protocol that was never finished.
    auto s = Read("не протокол");
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(s->values.empty());
    EXPECT_FALSE(s->finished);
}

// The early reading answers for a protocol the run closed and left alone, and for no other: one
// written again after it was read (as a failed commit adds its record), one still open for
// writing, one never closed.
TEST_F(ProtocolSummaryTest, TheReadingDoneWhileTheRunCommitsCountsOnlyForTheFileAsItWasRead) {
    const auto readSoon = [](const nvcli::EarlySummary& early) {
        for (int i = 0; i < 1000 && !early.HasReading(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return early.HasReading();
    };
    const std::string whole = kHead + kWarning + kFooter;
    {
        nvcli::EarlySummary early(path_);
        std::ofstream(path_, std::ios::binary) << whole;  // written and closed
        ASSERT_TRUE(readSoon(early));
        const auto s = early.Take();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->errorRecords, 1);
        EXPECT_EQ(s->Value("ПрОбр"), "03");
        EXPECT_TRUE(s->finished);
    }
    {
        nvcli::EarlySummary early(path_);
        std::ofstream(path_, std::ios::binary) << whole;
        ASSERT_TRUE(readSoon(early));
        // Written after the reading (and kept open, so that it is not read again).
        std::ofstream more(path_, std::ios::binary | std::ios::app);
        more << kFatal << std::flush;
        EXPECT_FALSE(early.Take().has_value());
    }
    {
        nvcli::EarlySummary early(path_);
        std::ofstream out(path_, std::ios::binary);
        out << whole << std::flush;  // written, not closed
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * nvcli::EarlySummary::kQuietMs));
        EXPECT_FALSE(early.HasReading());
        EXPECT_FALSE(early.Take().has_value());
    }
    {
        // Written anew under another name (its head grew) and renamed into place: nothing is
        // read while the new file is written, however long that takes, since the rename would
        // make that reading old; the file in place is read once.
        nvcli::EarlySummary early(path_);
        std::ofstream out(path_, std::ios::binary);
        out << kHead << std::flush;
        const std::string part = path_ + ".part.1.0";
        std::ofstream replacement(part, std::ios::binary);
        out.close();
        std::this_thread::sleep_for(std::chrono::milliseconds(10 * nvcli::EarlySummary::kQuietMs));
        EXPECT_EQ(early.Readings(), 0u);
        replacement << whole;
        replacement.close();
        fs::rename(part, path_);
        ASSERT_TRUE(readSoon(early));
        const auto s = early.Take();
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->errorRecords, 1);
        EXPECT_EQ(early.Readings(), 1u);
    }
}

}  // namespace
