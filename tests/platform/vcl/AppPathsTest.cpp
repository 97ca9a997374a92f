// Where the program is and where its log goes.
#include <cstdlib>
#include <filesystem>

#include "TempDir.h"
#include "platform/vcl/AppPaths.h"

namespace {

TEST(AppPaths, ExecutableFolderIsThisTestsFolder) {
    std::string exe = vcl::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(std::filesystem::path(exe).filename(), "vcl_tests");
    EXPECT_EQ(vcl::ExecutableDir(), std::filesystem::path(exe).parent_path().string() + "/");
}

class AppPathsEnvTest : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        Save("XDG_STATE_HOME", xdg_);
        Save("HOME", home_);
    }
    void TearDown() override {
        Restore("XDG_STATE_HOME", xdg_);
        Restore("HOME", home_);
        vcl::SetLogDirOverride("");
        TempDirTest::TearDown();
    }
    static void Save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) slot = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) ::setenv(name, slot->c_str(), 1);
        else ::unsetenv(name);
    }
    std::optional<std::string> xdg_, home_;
};

TEST_F(AppPathsEnvTest, StateFolderFollowsXdgThenHome) {
    ::setenv("XDG_STATE_HOME", Path("state").c_str(), 1);
    EXPECT_EQ(vcl::StateDir(), Path("state") + "/norvane/");
    ::setenv("XDG_STATE_HOME", "relative/ignored", 1);
    ::setenv("HOME", Path("home").c_str(), 1);
    EXPECT_EQ(vcl::StateDir(), Path("home") + "/.local/state/norvane/");
    ::unsetenv("XDG_STATE_HOME");
    EXPECT_EQ(vcl::StateDir(), Path("home") + "/.local/state/norvane/");
}

TEST_F(AppPathsEnvTest, LogFolderIsTheOverrideElseTheWritableExecutableFolder) {
    vcl::SetLogDirOverride(Path("logs"));
    EXPECT_EQ(vcl::LogDir(), Path("logs") + "/");
    vcl::SetLogDirOverride("");
    // The test's own build folder is writable, so the log goes beside the executable.
    EXPECT_EQ(vcl::LogDir(), vcl::ExecutableDir());
}

}  // namespace
