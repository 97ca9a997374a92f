// The registry file: where it is, what registration writes and removes, and that concurrent
// writers never lose each other's entries.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/com/TempRegistry.h"

using namespace com;
namespace reg = com::registry;

namespace {
GUID Guid(uint32_t n) { return GUID{n, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}}; }

reg::ClassEntry Entry(uint32_t n, const std::string& progId) {
    reg::ClassEntry e;
    e.clsid = Guid(n);
    e.description = "Описание " + std::to_string(n);
    e.server = "/opt/lib/server" + std::to_string(n) + ".so";
    e.threadingModel = "Apartment";
    e.progId = progId;
    e.typeLib = GuidToString(Guid(1000 + n));
    e.version = "1.0";
    return e;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(Registry, PathComesFromTheEnvironment) {
    nvtest::ScopedEnv home("HOME", std::string("/home/u"));
    {
        nvtest::ScopedEnv r("NORVANE_REGISTRY", std::string("/tmp/r"));
        nvtest::ScopedEnv x("XDG_CONFIG_HOME", std::string("/x"));
        EXPECT_EQ(reg::Path(), "/tmp/r");
    }
    {
        nvtest::ScopedEnv r("NORVANE_REGISTRY", std::string(""));  // empty counts as unset
        nvtest::ScopedEnv x("XDG_CONFIG_HOME", std::string("/x"));
        EXPECT_EQ(reg::Path(), "/x/norvane/registry");
    }
    nvtest::ScopedEnv r("NORVANE_REGISTRY", std::nullopt);
    nvtest::ScopedEnv x("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(reg::Path(), "/home/u/.config/norvane/registry");
}

TEST(Registry, ClassRoundTripAndCleanRemoval) {
    nvtest::TempRegistry tr;
    ASSERT_EQ(reg::RegisterClass(Entry(1, "Test.One")), S_OK);
    ASSERT_EQ(reg::RegisterClass(Entry(2, "Test.Two")), S_OK);
    ASSERT_EQ(reg::RegisterTypeLib(Guid(1001), "1.0", "Test Library", "/opt/lib/server1.so"), S_OK);

    auto e = reg::FindClass(Guid(1));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->server, "/opt/lib/server1.so");
    EXPECT_EQ(e->threadingModel, "Apartment");
    EXPECT_EQ(e->progId, "Test.One");
    EXPECT_EQ(e->description, "Описание 1");
    EXPECT_EQ(e->typeLib, GuidToString(Guid(1001)));
    EXPECT_EQ(e->version, "1.0");
    // ProgIDs are found whatever the letter case, like registry keys.
    ASSERT_TRUE(reg::FindProgID("test.ONE"));
    EXPECT_EQ(*reg::FindProgID("test.ONE"), Guid(1));
    EXPECT_EQ(reg::FindTypeLib(Guid(1001), "1.0"), "/opt/lib/server1.so");

    const std::string text = ReadFile(tr.path());
    EXPECT_NE(
        text.find("CLSID\\" + GuidToString(Guid(1)) + "\\InprocServer32=/opt/lib/server1.so\n"),
        std::string::npos);
    EXPECT_NE(text.find("Test.One\\CLSID=" + GuidToString(Guid(1)) + "\n"), std::string::npos);

    ASSERT_EQ(reg::UnregisterClass(Guid(1)), S_OK);
    ASSERT_EQ(reg::UnregisterTypeLib(Guid(1001), "1.0"), S_OK);
    EXPECT_FALSE(reg::FindClass(Guid(1)));
    EXPECT_FALSE(reg::FindProgID("Test.One"));
    EXPECT_EQ(reg::FindTypeLib(Guid(1001), "1.0"), "");
    // Nothing of class 1 is left, and class 2 is untouched.
    for (const auto& [k, v] : reg::ReadAll()) {
        EXPECT_EQ(k.find(GuidToString(Guid(1))), std::string::npos) << k;
        EXPECT_EQ(k.find("Test.One"), std::string::npos) << k;
    }
    ASSERT_TRUE(reg::FindClass(Guid(2)));
    EXPECT_EQ(reg::UnregisterClass(Guid(1)), S_OK);  // again: nothing to do, no failure
}

TEST(Registry, ReRegistrationReplacesAndKeepsOtherOwnersProgIds) {
    nvtest::TempRegistry tr;
    ASSERT_EQ(reg::RegisterClass(Entry(1, "Shared.Name")), S_OK);
    // Another class takes the ProgID over; removing the first must not remove the new owner's key.
    ASSERT_EQ(reg::RegisterClass(Entry(2, "Shared.Name")), S_OK);
    ASSERT_EQ(reg::UnregisterClass(Guid(1)), S_OK);
    ASSERT_TRUE(reg::FindProgID("Shared.Name"));
    EXPECT_EQ(*reg::FindProgID("Shared.Name"), Guid(2));
}

TEST(Registry, BadInputIsRefusedOrIgnored) {
    nvtest::TempRegistry tr;
    auto e = Entry(1, "Test.One");
    e.server = "/a\nCLSID\\{evil}\\InprocServer32=/tmp/evil.so";
    EXPECT_EQ(reg::RegisterClass(e), E_INVALIDARG);
    EXPECT_EQ(reg::RegisterClass(Entry(1, "Bad=Prog")), E_INVALIDARG);
    EXPECT_EQ(reg::RegisterClass(Entry(1, "Bad\\Prog")), E_INVALIDARG);
    EXPECT_TRUE(reg::ReadAll().empty());

    {
        std::ofstream out(tr.path());
        out << "garbage line\n=no key\n; comment\n\nTest.X\\CLSID=not-a-guid\r\n";
    }
    EXPECT_FALSE(reg::FindProgID("Test.X"));
    EXPECT_EQ(reg::RegisterClass(Entry(3, "Test.Three")), S_OK);
    EXPECT_TRUE(reg::FindProgID("Test.Three"));
}

TEST(Registry, AnUnwritableRegistryFailsWithoutHarm) {
    nvtest::ScopedEnv r("NORVANE_REGISTRY", std::string("/dev/null/norvane/registry"));
    EXPECT_EQ(reg::RegisterClass(Entry(1, "Test.One")), E_ACCESSDENIED);
    EXPECT_EQ(reg::RegisterTypeLib(Guid(1001), "1.0", "x", "/x.so"), E_ACCESSDENIED);
    const ServerClass cls[] = {{Guid(1), nullptr, "Test.One", "d"}};
    EXPECT_EQ(ServerRegister(reinterpret_cast<const void*>(&reg::Path), cls), SELFREG_E_CLASS);
    EXPECT_FALSE(reg::FindProgID("Test.One"));  // reading a missing file is no error
}

TEST(Registry, ConcurrentWritersLoseNothing) {
    nvtest::TempRegistry tr;
    constexpr int kProcs = 6, kEach = 15;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int bad = 0;
            for (int i = 0; i < kEach; ++i) {
                uint32_t n = static_cast<uint32_t>(p * 100 + i);
                if (reg::RegisterClass(Entry(n, "Par.C" + std::to_string(n))) != S_OK) ++bad;
            }
            ::_exit(bad);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids) {
        int status = 0;
        ::waitpid(k, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int p = 0; p < kProcs; ++p)
        for (int i = 0; i < kEach; ++i) {
            uint32_t n = static_cast<uint32_t>(p * 100 + i);
            EXPECT_TRUE(reg::FindClass(Guid(n))) << n;
        }
    // No temporary file is left behind.
    for (const auto& f : std::filesystem::directory_iterator(tr.dir().path()))
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos) << f.path();
}

TEST(Registry, GuidTextForm) {
    const GUID g{0x0BC0FA79, 0x98B9, 0x440D, {0xAD, 0x25, 0x34, 0x44, 0x39, 0xC6, 0x06, 0xC2}};
    EXPECT_EQ(GuidToString(g), "{0BC0FA79-98B9-440D-AD25-344439C606C2}");
    GUID back{};
    EXPECT_TRUE(GuidFromString("{0bc0fa79-98b9-440d-ad25-344439c606c2}", back));
    EXPECT_EQ(back, g);
    for (const char* bad :
         {"", "{0BC0FA79-98B9-440D-AD25-344439C606C}", "0BC0FA79-98B9-440D-AD25-344439C606C2",
          "{0BC0FA79-98B9-440D-AD25-344439C606CZ}", "{0BC0FA79+98B9-440D-AD25-344439C606C2}"})
        EXPECT_FALSE(GuidFromString(bad, back)) << bad;
}
