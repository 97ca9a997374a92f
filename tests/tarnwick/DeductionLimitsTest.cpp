// The deduction limits of the income and deduction book: read once per folder, read again when
// the book changes, the law's limit where the book has none to give.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "dbf/TableWriter.h"
#include "tarnwick/DeductionLimits.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::DeductionLimits;

class DeductionLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nv-limits-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A book of deduction codes and their limits ("" for none), or without the limit column.
    void WriteBook(const std::string& file, std::vector<std::pair<std::string, std::string>> rows,
                   bool withLimits = true) {
        std::vector<dbf::FieldSpec> fields = {{"KOD", 'C', 4, 0}, {"VICHET", 'C', 3, 0}};
        if (withLimits) fields.push_back({"PREDEL", 'N', 10, 2});
        auto w = dbf::TableWriter::Create(dir_ / file, fields);
        for (const auto& [code, limit] : rows)
            w.Append(withLimits ? std::vector<std::string>{"", code, limit}
                                : std::vector<std::string>{"", code});
        w.Close();
    }
    std::string Folder() const { return dir_.string(); }

    fs::path dir_;
    DeductionLimits limits_;
};

TEST_F(DeductionLimitsTest, TheBookIsReadOncePerFolderAndAgainWhenItChanges) {
    WriteBook("doxvich.dbf", {{"501", "4000.00"}, {"103", ""}});  // found whatever the case
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(limits_.LimitOf(Folder(), "501"), 400000);
        ASSERT_EQ(limits_.LimitOf(Folder() + "/", " 103 "), std::nullopt);
    }
    EXPECT_EQ(limits_.Reads(), 1u);

    // The same size, a later time: read again.
    const auto written = fs::last_write_time(dir_ / "doxvich.dbf");
    WriteBook("doxvich.dbf", {{"501", "3000.00"}, {"103", ""}});
    fs::last_write_time(dir_ / "doxvich.dbf", written + std::chrono::seconds(1));
    EXPECT_EQ(limits_.LimitOf(Folder(), "501"), 300000);
    EXPECT_EQ(limits_.Reads(), 2u);
    // Another size: read again, even at the same time.
    const auto now = fs::last_write_time(dir_ / "doxvich.dbf");
    WriteBook("doxvich.dbf", {{"501", "3000.00"}, {"502", "2500.00"}, {"103", ""}});
    fs::last_write_time(dir_ / "doxvich.dbf", now);
    EXPECT_EQ(limits_.LimitOf(Folder(), "502"), 250000);
    EXPECT_EQ(limits_.Reads(), 3u);

    // Gone: the law's limit for the untaxed parts of income, and nothing for the others.
    fs::remove(dir_ / "doxvich.dbf");
    EXPECT_EQ(limits_.LimitOf(Folder(), "502"), DeductionLimits::kUntaxedPartLimit);
    EXPECT_EQ(limits_.LimitOf(Folder(), "311"), std::nullopt);
}

TEST_F(DeductionLimitsTest, ABookWithoutTheLimitColumnOrUnreadableGivesTheLawsLimit) {
    WriteBook("DOXVICH.DBF", {{"501", ""}, {"103", ""}}, false);
    EXPECT_EQ(limits_.LimitOf(Folder(), "501"), DeductionLimits::kUntaxedPartLimit);
    EXPECT_EQ(limits_.LimitOf(Folder(), "103"), std::nullopt);
    std::ofstream(dir_ / "DOXVICH.DBF", std::ios::trunc) << "not a table";
    EXPECT_EQ(limits_.LimitOf(Folder(), "505"), DeductionLimits::kUntaxedPartLimit);
    // A book that has the column is the authority: a 5xx code it gives no limit has none.
    WriteBook("DOXVICH.DBF", {{"501", ""}});
    EXPECT_EQ(limits_.LimitOf(Folder(), "501"), std::nullopt);
}

}  // namespace
