// Test side of the book manager double (BookManagerDouble.cpp): registers it under the book
// manager's ProgID in a registry file of the test's own, and drives its script.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"

namespace nvtest {

// A fresh folder per test, and NORVANE_REGISTRY pointed at a registry file inside it.
class BooksTempDir : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("nvbooks-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
                info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        ::setenv("NORVANE_REGISTRY", (dir_ / "registry").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("NORVANE_REGISTRY");
        std::filesystem::remove_all(dir_);
    }
    std::string Dir() const { return dir_.string() + "/"; }
    std::filesystem::path dir_;
};

// Registers the server library at `path` in the registry in force through its own
// DllRegisterServer.
inline void RegisterServer(const std::string& path) {
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << ::dlerror();
    using Fn = com::HRESULT (*)();
    auto reg = reinterpret_cast<Fn>(::dlsym(h, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), com::S_OK);
}

// One call the double received: the member and its arguments as text, "&" in front of those
// passed by reference.
struct DoubleCall {
    std::string member;
    std::vector<std::string> args;
    bool operator==(const DoubleCall&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const DoubleCall& c) {
    os << c.member << "(";
    for (size_t i = 0; i < c.args.size(); ++i) os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

class BookManagerDouble {
public:
    // Registers the double (the registry in force must be the test's) and resets its script.
    BookManagerDouble() {
        RegisterServer(NV_BOOKMANAGER_DOUBLE);
        control_ = com::LateBound::Create("Brackwell.BookManager");
        control_.Call("TestReset");
    }
    ~BookManagerDouble() {
        try {
            control_.Call("TestReset");
        } catch (...) {
        }
    }

    // Forgets the script, the journal and which books are open.
    void Reset() { control_.Call("TestReset"); }
    void Fail(const std::string& member, int nth = 0) {
        control_.Call("TestFail", {V(member), com::Variant::FromI4(nth)});
    }
    void Raise(const std::string& member, int nth, const std::string& text) {
        control_.Call("TestRaise", {V(member), com::Variant::FromI4(nth), V(text)});
    }
    void Answer(const std::string& file, const std::string& tag, const std::string& key,
                const com::Variant& value) {
        control_.Call("TestAnswer", {V(file), V(tag), V(key), value});
    }
    void SetErrMessage(const std::string& text) { control_.Call("TestSetErrMessage", {V(text)}); }

    std::vector<DoubleCall> Journal() {
        std::vector<DoubleCall> calls;
        const std::string all = control_.Call("TestJournal").ToUtf8();
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            DoubleCall c;
            size_t p = 0;
            bool first = true;
            while (true) {
                size_t t = line.find('\t', p);
                std::string part =
                    line.substr(p, t == std::string::npos ? std::string::npos : t - p);
                if (first) c.member = part;
                else c.args.push_back(part);
                first = false;
                if (t == std::string::npos) break;
                p = t + 1;
            }
            calls.push_back(c);
        }
        return calls;
    }
    // The journal's calls of one member.
    std::vector<DoubleCall> Calls(const std::string& member) {
        std::vector<DoubleCall> r;
        for (auto& c : Journal())
            if (c.member == member) r.push_back(c);
        return r;
    }

private:
    static com::Variant V(const std::string& s) { return com::Variant::FromUtf8(s); }
    com::LateBound control_;
};

}  // namespace nvtest
