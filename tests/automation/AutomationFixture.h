// A host's view of the component for tests: a registry of the test's own with libnorvane.so
// and companion objects registered, Norvane.log in a folder of the test's own, message boxes
// and wait windows recorded.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/com/TempRegistry.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/MessageBox.h"
#include "platform/vcl/WaitWindow.h"

namespace nvtest {

inline std::string NorvaneLibrary() { return NV_BINARY_DIR "/lib/libnorvane.so"; }

inline void RegisterLibrary(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    auto reg = reinterpret_cast<com::HRESULT (*)()>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), com::S_OK) << path;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Registers libnorvane.so and the companion library `companions` in a fresh registry.
class HostFixture : public ::testing::Test {
protected:
    explicit HostFixture(std::string companions) : companions_(std::move(companions)) {}
    void SetUp() override {
        vcl::SetLogDirOverride(logs_.path().string());
        RegisterLibrary(NorvaneLibrary());
        RegisterLibrary(companions_);
    }
    void TearDown() override { vcl::SetLogDirOverride(""); }

    com::LateBound Create() { return com::LateBound::Create("Norvane.TNorvane"); }
    std::string NorvaneLog() const {
        return nvlocale::Cp1251ToUtf8(ReadText(logs_.file("Norvane.log")));
    }

    TempRegistry registry_;
    TempDir logs_;
    TempDir work_;
    vcl::MessageBoxRecorder boxes_;
    vcl::ScopedRecordingWaitFactory waits_;
    std::string companions_;
};

}  // namespace nvtest
