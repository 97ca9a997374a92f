// What the KLADR tests share: the sample classifier built from data/kladr, and a fresh folder per
// test holding a copy of it, for the tests that change files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace kladrtest {

namespace fs = std::filesystem;

inline const fs::path kSample = fs::path(NV_DATA_DIR) / "kladr";

class SampleCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("kladr-" + std::to_string(::getpid()) + "-" +
                                            info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        for (const auto& e : fs::directory_iterator(kSample))
            if (e.path().extension() == ".DBF") fs::copy_file(e.path(), dir_ / e.path().filename());
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

}  // namespace kladrtest
