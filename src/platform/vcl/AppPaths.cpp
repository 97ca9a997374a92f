#include "platform/vcl/AppPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/fs/FileSystem.h"

namespace vcl {
namespace {

std::mutex g_mutex;  // guards g_logDirOverride
std::string g_logDirOverride;

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

std::string HomeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // A service started without HOME still has an entry in the password database.
    std::string buf(16384, '\0');
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

bool WritableDir(const std::string& dir) {
    return nvfs::IsDirectory(dir) && ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string ExecutablePath() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : p.string();
}

std::string ExecutableDir() {
    std::string exe = ExecutablePath();
    size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "./";
    return exe.substr(0, slash + 1);
}

std::string StateDir() {
    // The XDG rules ignore a relative value: it would depend on the current folder.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/')
        return WithSlash(xdg) + "norvane/";
    std::string home = HomeDir();
    // Without any home folder a shared place such as /tmp would let others plant files there.
    if (home.empty()) return "./";
    return WithSlash(home) + ".local/state/norvane/";
}

std::string LogDir() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_logDirOverride.empty()) return g_logDirOverride;
    }
    std::string exeDir = ExecutableDir();
    // An installed program's folder (/usr/bin beside /usr/share/norvane) is the system's, not a
    // place for one user's log, even for a user who may write there.
    const bool installed = nvfs::IsDirectory(exeDir + "../share/norvane");
    if (!installed && WritableDir(exeDir)) return exeDir;
    std::string state = StateDir();
    // A state folder that cannot be made is named by the log's own failure to write into it.
    nvfs::MakeDirectories(state);
    return state;
}

void SetLogDirOverride(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logDirOverride = dir.empty() ? std::string() : WithSlash(dir);
}

}  // namespace vcl
