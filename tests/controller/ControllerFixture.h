// What the controller's end-to-end tests share: the real companions registered in a registry of
// the test's own, a work folder per test with the protocol folder, the storage and Norvane.log in
// it, message boxes recorded, and a look into the storage database around the storage manager.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller/NDFL_Controller.h"
#include "controller/NdflBuilder.h"
#include "platform/com/Registry.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/MessageBox.h"

namespace nvtest {

namespace fs = std::filesystem;
using norvane::TNDFL_Controller;

inline const std::string kData = NV_DATA_DIR;
inline const std::string kLib = std::string(NV_BINARY_DIR) + "/lib/";

using RegisterFn = com::HRESULT (*)();

inline void RegisterServer(const std::string& path) {
    void* h = dlopen(path.c_str(), RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto reg = reinterpret_cast<RegisterFn>(dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), com::S_OK);
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The default configuration with some of its lines replaced, written beside the test.
inline std::string EditedConfiguration(
    const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& edits) {
    std::string ini = nvlocale::Cp1251ToUtf8(ReadFile(kData + "/config/Norvane.INI"));
    for (const auto& [from, to] : edits) {
        const size_t at = ini.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) ini.replace(at, from.size(), to);
    }
    const std::string path = (dir / "edited.ini").string();
    WriteCp1251(path, ini);
    return path;
}

class Db {
public:
    explicit Db(const std::string& path) {
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
    }
    ~Db() { sqlite3_close(db_); }
    // The first column of every row of the query, as text.
    std::vector<std::string> Column(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << sql;
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(s, 0);
            out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
        }
        sqlite3_finalize(s);
        return out;
    }
    // Tables appear on first use: a table never written to counts as empty.
    long Count(const std::string& table, const std::string& where = "") {
        if (!HasTable(table)) return 0;
        auto v = Column("SELECT COUNT(*) FROM \"" + table + "\"" +
                        (where.empty() ? "" : " WHERE " + where));
        return v.empty() ? -1 : std::stol(v[0]);
    }
    bool HasTable(const std::string& table) {
        return !Column("SELECT name FROM sqlite_master WHERE type='table' AND name='" + table + "'")
                    .empty();
    }

private:
    sqlite3* db_ = nullptr;
};

class ControllerRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("NORVANE_REGISTRY", Registry().c_str(), 1);
        RegisterServer(kLib + "libbrackwell.so");
    }
    static void TearDownTestSuite() {
        fs::remove(Registry());
        fs::remove(Registry() + ".lock");
    }
    static const std::string& Registry() {
        static const std::string registry =
            fs::temp_directory_path() / ("nv-ctl-registry-" + std::to_string(getpid()));
        return registry;
    }

    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("nv-ctl-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        vcl::SetLogDirOverride(dir_.string() + "/");
        boxes_ = std::make_unique<vcl::MessageBoxRecorder>();
    }
    void TearDown() override {
        boxes_.reset();
        vcl::SetLogDirOverride("");
        fs::remove_all(dir_);
    }

    std::unique_ptr<TNDFL_Controller> MakeController(bool storage = true, bool schema = true,
                                                     bool debug = false) {
        auto c = std::make_unique<TNDFL_Controller>(debug);
        c->IniFile = kData + "/config/Norvane.INI";
        c->SetSprPath(books_);
        c->SetKLADRPath(kData + "/kladr");
        c->SetStoragePath(Storage());
        c->CreateStorage = storage;
        c->SetLogPath(dir_.string() + "/prot");
        c->CreateXMLLog = true;
        if (schema) c->AddSchema(kData + "/schema/NDFL2.xsd");
        return c;
    }

    std::string Write(const std::string& name, const std::string& utf8) {
        std::string path = dir_.string() + "/" + name;
        nvtest::WriteCp1251(path, utf8);
        return path;
    }

    std::string Storage() const { return dir_.string() + "/storage"; }
    std::string DbPath() const { return Storage() + "/norvane.sqlite"; }
    std::string Protocol(const std::string& input) const {
        return nvlocale::Cp1251ToUtf8(ReadFile(dir_.string() + "/prot/PROT_" + input));
    }

    fs::path dir_;
    std::string books_ = kData + "/books";  // a test that may change them uses a copy
    std::unique_ptr<vcl::MessageBoxRecorder> boxes_;
};

}  // namespace nvtest
