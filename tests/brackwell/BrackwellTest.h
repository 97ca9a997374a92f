// What the companion library's tests share: a fresh folder per test with the registry file
// inside it, the library registered there, and a look into a storage database that goes around
// the storage manager.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"

namespace bwtest {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's names hold "/": one folder per test, none left behind.
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        dir_ = fs::temp_directory_path() / ("brackwell-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ::setenv("NORVANE_REGISTRY", (dir_ / "registry").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NORVANE_REGISTRY");
        fs::remove_all(dir_);
    }
    // Registers libbrackwell.so in this test's registry through its own DllRegisterServer.
    static void RegisterBrackwell() {
        void* h = ::dlopen(NV_BRACKWELL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << ::dlerror();
        using Fn = com::HRESULT (*)();
        auto reg = reinterpret_cast<Fn>(::dlsym(h, "DllRegisterServer"));
        ASSERT_NE(reg, nullptr);
        ASSERT_EQ(reg(), com::S_OK);
    }
    fs::path dir_;
};

// A separate read-only connection to a storage database: it sees committed data only.
class Db {
public:
    explicit Db(const fs::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            ADD_FAILURE() << "cannot open " << file << ": " << sqlite3_errmsg(db_);
    }
    ~Db() { sqlite3_close(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Every row of the query, its columns joined by "|" (NULL as "<null>").
    std::vector<std::string> Rows(const std::string& sql) const {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            out.push_back("<error: " + std::string(sqlite3_errmsg(db_)) + ">");
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                if (i) row += "|";
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
                row += t ? t : "<null>";
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        return out;
    }
    std::string One(const std::string& sql) const {
        auto r = Rows(sql);
        return r.empty() ? "<none>" : r.front();
    }

private:
    sqlite3* db_ = nullptr;
};

using Rows = std::vector<std::string>;

}  // namespace bwtest
