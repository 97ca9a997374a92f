// Helpers of the DBF tests: a temporary folder, running a helper program, writing raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace dbftest {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        std::random_device rd;
        path = std::filesystem::temp_directory_path() /
               ("nv_dbf_" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

// Runs a shell command; returns its standard output, and its exit status in `status`.
inline std::string RunCommand(const std::string& cmd, int* status = nullptr) {
    std::string out;
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int st = ::pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline bool HavePythonDbf() {
    int st = 0;
    RunCommand(std::string(NV_SYSTEM_PYTHON) + " -c 'import dbf, dbfread' 2>/dev/null", &st);
    return st == 0;
}

inline bool HaveIndexDump() { return std::filesystem::exists(NV_INDEX_DUMP); }

// Runs a Python script with the system interpreter (where Debian's python3-dbf lives).
inline std::string Python(const std::filesystem::path& dir, const std::string& script,
                          int* status = nullptr) {
    std::filesystem::path file = dir / "script.py";
    std::ofstream(file) << script;
    return RunCommand(std::string(NV_SYSTEM_PYTHON) + " " + file.string() + " 2>&1", status);
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace dbftest
