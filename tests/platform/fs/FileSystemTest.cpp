// The file-system seam: a replacement is all or nothing whichever of its steps fails, and the
// fault hook reaches every step that changes the disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/fs/FileSystem.h"

namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("nv-fs-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        nvfs::SetFaultHook({});
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }
    fs::path dir_;
};

TEST_F(FileSystemTest, AReplacementThatFailsAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
    const std::string target = Path("book.cdx");
    // Every step a replacement takes before the new contents are in place.
    for (nvfs::Op failing :
         {nvfs::Op::Open, nvfs::Op::Write, nvfs::Op::Sync, nvfs::Op::Close, nvfs::Op::Rename}) {
        SCOPED_TRACE(nvfs::OpName(failing));
        ASSERT_FALSE(nvfs::ReplaceFile(target, "old"));
        nvfs::SetFaultHook(
            [&](nvfs::Op op, const std::string&) { return op == failing ? ENOSPC : 0; });
        nvfs::ReplacementFile file(target);
        nvfs::IoError e = file.Open();
        if (!e) e = file.Write(std::string(300 * 1024, 'x'));  // past the buffer: a real write
        if (!e) e = file.WriteAt(0, "new");
        if (!e) e = file.Commit();
        nvfs::SetFaultHook({});
        ASSERT_TRUE(e);
        EXPECT_EQ(e.op, failing);
        EXPECT_EQ(e.error, ENOSPC);
        EXPECT_EQ(Read(target), "old");
        EXPECT_EQ(FilesInDir(), 1u);
    }
}

TEST_F(FileSystemTest, AReplacementPutsItsWholeContentsInPlace) {
    const std::string target = Path("table.dbf");
    nvfs::ReplacementFile file(target);
    ASSERT_FALSE(file.Open());
    ASSERT_FALSE(file.Write("header--"));
    ASSERT_FALSE(file.Write(std::string(300 * 1024, 'r')));
    ASSERT_FALSE(file.Write("end"));
    ASSERT_FALSE(file.WriteAt(0, "HEADER"));
    EXPECT_FALSE(nvfs::Exists(target));  // nothing is visible before Commit
    ASSERT_FALSE(file.Commit());
    EXPECT_EQ(Read(target), "HEADER--" + std::string(300 * 1024, 'r') + "end");
    EXPECT_EQ(FilesInDir(), 1u);

    {
        nvfs::ReplacementFile abandoned(target);
        ASSERT_FALSE(abandoned.Open());
        ASSERT_FALSE(abandoned.Write("other"));
    }
    EXPECT_EQ(Read(target).substr(0, 6), "HEADER");
    EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(FileSystemTest, FoldersFilesAndInPlaceWrites) {
    EXPECT_TRUE(nvfs::MakeDirectory(Path("a/b")));  // one level: the parent is missing
    EXPECT_FALSE(nvfs::MakeDirectories(Path("a/b/c/")));
    EXPECT_TRUE(nvfs::IsDirectory(Path("a/b/c")));
    EXPECT_FALSE(nvfs::MakeDirectory(Path("a/b/c")));  // exists: success
    // A file in the way: no folder there or below it, and the error says so.
    ASSERT_FALSE(nvfs::Append(Path("a/file"), "x"));
    for (const char* below : {"a/file", "a/file/", "a/file/d/e"})
        EXPECT_EQ(nvfs::MakeDirectories(Path(below)).error, ENOTDIR) << below;

    const std::string log = Path("a/Norvane.log");
    ASSERT_FALSE(nvfs::Append(log, "one\r\n"));
    ASSERT_FALSE(nvfs::Append(log, "two\r\n"));
    ASSERT_FALSE(nvfs::WriteAt(log, 0, "ONE"));
    EXPECT_EQ(Read(log), "ONE\r\ntwo\r\n");
    EXPECT_TRUE(nvfs::IsRegularFile(log));
    EXPECT_EQ(nvfs::Examine(log).size, 10u);

    ASSERT_FALSE(nvfs::Truncate(log));
    EXPECT_EQ(Read(log), "");
    EXPECT_EQ(nvfs::Truncate(Path("missing")).error, ENOENT);
    ASSERT_FALSE(nvfs::Remove(log));
    EXPECT_FALSE(nvfs::Remove(log));  // already gone: success
    EXPECT_FALSE(nvfs::Exists(log));
    EXPECT_EQ(nvfs::Examine(log).error, ENOENT);
}

TEST_F(FileSystemTest, TheFaultHookSeesEveryChangingStepWithItsPath) {
    std::vector<std::pair<nvfs::Op, std::string>> seen;
    nvfs::SetFaultHook([&](nvfs::Op op, const std::string& path) {
        seen.emplace_back(op, fs::path(path).filename().string());
        return op == nvfs::Op::MakeDirectory ? EACCES : 0;
    });
    const nvfs::IoError made = nvfs::MakeDirectory(Path("protocols"));
    nvfs::Append(Path("log"), "x");
    nvfs::Remove(Path("log"));
    nvfs::SetFaultHook({});

    EXPECT_EQ(made.error, EACCES);
    EXPECT_FALSE(nvfs::IsDirectory(Path("protocols")));
    const std::vector<std::pair<nvfs::Op, std::string>> expected = {
        {nvfs::Op::MakeDirectory, "protocols"},
        {nvfs::Op::Open, "log"},
        {nvfs::Op::Write, "log"},
        {nvfs::Op::Close, "log"},
        {nvfs::Op::Remove, "log"}};
    EXPECT_EQ(seen, expected);
}

}  // namespace
