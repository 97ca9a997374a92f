// Helpers of the DBF tests: a temporary folder, running a helper program, tables built byte by
// byte, writing raw bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// A table built byte by byte, so that each fault can be put in on purpose.
struct RawField {
    std::string name;
    char type;
    uint8_t length, decimals;
};

struct RawDbf {
    uint8_t version = 0x03;
    uint8_t mark = 0x65;
    std::vector<RawField> fields;
    std::vector<std::string> records;  // with the deletion flag
    std::string afterTerminator;       // extra header bytes counted by the header length
    bool terminator = true;
    int recordPadding = 0;
    bool eof = true;
    std::optional<uint32_t> count;
    std::optional<uint16_t> recordLength;

    std::string Bytes() const {
        uint16_t rec = 1;
        for (auto& f : fields) rec = static_cast<uint16_t>(rec + f.length);
        rec = static_cast<uint16_t>(rec + recordPadding);
        if (recordLength) rec = *recordLength;
        std::string h(32, '\0');
        h[0] = static_cast<char>(version);
        uint32_t n = count.value_or(static_cast<uint32_t>(records.size()));
        std::memcpy(&h[4], &n, 4);
        h[10] = static_cast<char>(rec & 0xFF);
        h[11] = static_cast<char>(rec >> 8);
        h[29] = static_cast<char>(mark);
        for (auto& f : fields) {
            std::string d(32, '\0');
            std::memcpy(&d[0], f.name.data(), f.name.size());
            d[11] = f.type;
            d[16] = static_cast<char>(f.length);
            d[17] = static_cast<char>(f.decimals);
            h += d;
        }
        if (terminator) h += '\x0D';
        h += afterTerminator;
        uint16_t hl = static_cast<uint16_t>(h.size());
        h[8] = static_cast<char>(hl & 0xFF);
        h[9] = static_cast<char>(hl >> 8);
        for (auto r : records) {
            r.resize(rec, ' ');
            h += r;
        }
        if (eof) h += '\x1A';
        return h;
    }
};

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

}  // namespace dbftest
