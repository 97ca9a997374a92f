// The parser's index files: what each CreateIndexEx option builds, that the classifier opens
// with them when they are current and passes over those that are not, that a damaged or
// half-written index never gives a wrong answer, and that file and memory answer alike.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "dbf/Error.h"
#include "kladr/AddressMatcher.h"
#include "kladr/IndexFiles.h"
#include "kladr/KladrTestUtil.h"
#include "kladr/NameKey.h"
#include "platform/fs/FileSystem.h"

namespace {

using kladr::IndexedTable;
using kladr::IndexOption;
using kladrtest::SampleCopyTest;
namespace fs = std::filesystem;

class IndexFilesTest : public SampleCopyTest {
protected:
    std::vector<std::string> Maintain(IndexOption o) { return kladr::MaintainIndexFiles(dir_, o); }
    std::string VerifyFailure() {
        try {
            Maintain(IndexOption::Verify);
        } catch (const dbf::Error& e) {
            return e.what();
        }
        return "";
    }
    // Moves a file's modification time, as an update of the table would.
    void Touch(const char* name) {
        const fs::path p = dir_ / name;
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    }
    std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    kladr::MatchResult Match(const kladr::Classifier& c, kladr::Address a) {
        return kladr::AddressMatcher(c).Match(a, {false, false});
    }
    const kladr::Address kTverskaya{"125009", "77", "", "", "", "Тверская ул", "7", "", ""};
};

TEST_F(IndexFilesTest, EachOptionBuildsWhatItSays) {
    // 0 builds nothing and names what is missing.
    EXPECT_NE(VerifyFailure().find("Нет индексного файла КЛАДР"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "KLADR.NVX"));

    // 1 builds what is missing, then nothing while all is current.
    EXPECT_EQ(Maintain(IndexOption::Refresh).size(), 3u);
    for (const char* f : {"KLADR.NVX", "STREET.NVX", "DOMA.NVX"}) EXPECT_TRUE(fs::exists(dir_ / f));
    EXPECT_TRUE(Maintain(IndexOption::Refresh).empty());
    EXPECT_EQ(VerifyFailure(), "");

    // A changed table makes its index stale, and only that one is rebuilt.
    Touch("DOMA.DBF");
    EXPECT_NE(VerifyFailure().find("устарел"), std::string::npos);
    EXPECT_NE(VerifyFailure().find("DOMA.NVX"), std::string::npos);
    const auto rebuilt = Maintain(IndexOption::Refresh);
    ASSERT_EQ(rebuilt.size(), 1u);
    EXPECT_NE(rebuilt[0].find("DOMA.NVX"), std::string::npos);

    // 2 builds everything anew and clears the temporary files of writers that died.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const fs::path dead = dir_ / ("STREET.NVX.part." + std::to_string(child) + ".0");
    const fs::path alive = dir_ / ("STREET.NVX.part." + std::to_string(getpid()) + ".7");
    const fs::path other = dir_ / ("OTHER.DBF.part." + std::to_string(child) + ".0");
    for (const auto& p : {dead, alive, other}) std::ofstream(p) << "x";
    EXPECT_EQ(Maintain(IndexOption::Rebuild).size(), 3u);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_TRUE(fs::exists(alive));  // a writer still running keeps its file
    EXPECT_TRUE(fs::exists(other));  // not the classifier's
}

TEST_F(IndexFilesTest, TheClassifierOpensWithCurrentIndexFilesOnly) {
    auto memory = kladr::Classifier::Open(dir_, false);
    EXPECT_FALSE(memory->IndexFromFile(IndexedTable::Objects));
    Maintain(IndexOption::Refresh);
    auto mapped = kladr::Classifier::Open(dir_, false);
    EXPECT_TRUE(mapped->IndexFromFile(IndexedTable::Objects));
    EXPECT_TRUE(mapped->IndexFromFile(IndexedTable::Streets));
    EXPECT_TRUE(mapped->IndexFromFile(IndexedTable::Houses));

    // File and memory answer every lookup the same: each street and house by its own name/code.
    const dbf::Table& streets = *mapped->Files().Get(kladr::KladrFiles::File::Street);
    for (uint32_t r = 1; r <= streets.RecordCount(); ++r) {
        const uint64_t code = std::stoull(streets.Text(r, streets.FieldIndex("CODE")));
        const std::string name = kladr::FoldName(streets.Text(r, streets.FieldIndex("NAME")));
        const auto a = memory->StreetsNamed(code / 1000000, name);
        EXPECT_EQ(a, mapped->StreetsNamed(code / 1000000, name)) << name;
        EXPECT_EQ(std::count(a.begin(), a.end(), kladr::Found{kladr::Source::Streets, r, code}), 1);
        EXPECT_EQ(memory->HousesOf(code / 100), mapped->HousesOf(code / 100)) << name;
    }
    EXPECT_TRUE(Match(*mapped, kTverskaya).accepted);

    // A table changed after indexing: its index file is passed over, the others are used.
    Touch("STREET.DBF");
    auto partly = kladr::Classifier::Open(dir_, false);
    EXPECT_FALSE(partly->IndexFromFile(IndexedTable::Streets));
    EXPECT_TRUE(partly->IndexFromFile(IndexedTable::Houses));
    EXPECT_TRUE(Match(*partly, kTverskaya).accepted);
    EXPECT_FALSE(fs::exists(dir_ / "STREET.NVX.part"));  // opening never writes
}

TEST_F(IndexFilesTest, ADamagedIndexFileNeverGivesAWrongAnswer) {
    Maintain(IndexOption::Refresh);
    const std::string good = Read(dir_ / "STREET.NVX");
    const auto expected = Match(*kladr::Classifier::Open(dir_, false), kTverskaya);

    // Cut short: refused, built in memory instead.
    std::ofstream(dir_ / "STREET.NVX", std::ios::binary | std::ios::trunc) << good.substr(0, 60);
    auto cut = kladr::Classifier::Open(dir_, false);
    EXPECT_FALSE(cut->IndexFromFile(IndexedTable::Streets));
    EXPECT_EQ(Match(*cut, kTverskaya).inspection, expected.inspection);

    // Every name entry pointing at the record of the next one, and one past the table (the
    // header intact, so the file is used): every answer is right or a miss, never another record.
    std::string bad = good;
    uint64_t names = 0;
    std::memcpy(&names, bad.data() + 56, 8);
    ASSERT_GT(names, 1u);
    for (uint64_t i = 0; i + 1 < names; ++i)
        std::memcpy(bad.data() + 96 + i * 24 + 16, bad.data() + 96 + (i + 1) * 24 + 16, 4);
    const uint32_t beyond = 1000000;
    std::memcpy(bad.data() + 96 + (names - 1) * 24 + 16, &beyond, 4);
    std::ofstream(dir_ / "STREET.NVX", std::ios::binary | std::ios::trunc) << bad;
    // The header names the table's modification time, not the index file's: still current.
    auto damaged = kladr::Classifier::Open(dir_, false);
    ASSERT_TRUE(damaged->IndexFromFile(IndexedTable::Streets));
    for (uint64_t parent : {77000000000ULL, 50000004000ULL})
        for (const char* name : {"тверская", "советская", "ленина", "арбат"})
            for (const kladr::Found& f : damaged->StreetsNamed(parent, name))
                EXPECT_EQ(kladr::FoldName(damaged->Name(f)), name);
}

TEST_F(IndexFilesTest, AFailedWriteLeavesTheOldIndexFile) {
    Maintain(IndexOption::Refresh);
    const std::string before = Read(dir_ / "STREET.NVX");
    nvfs::SetFaultHook([](nvfs::Op op, const std::string& path) {
        return op == nvfs::Op::Rename && path.find("STREET.NVX") != std::string::npos ? ENOSPC : 0;
    });
    EXPECT_THROW(Maintain(IndexOption::Rebuild), dbf::Error);
    nvfs::SetFaultHook({});
    EXPECT_EQ(Read(dir_ / "STREET.NVX"), before);
    for (const auto& e : fs::directory_iterator(dir_))
        EXPECT_EQ(e.path().string().find(".part."), std::string::npos) << e.path();
    EXPECT_TRUE(kladr::Classifier::Open(dir_, false)->IndexFromFile(IndexedTable::Streets));
}

}  // namespace
