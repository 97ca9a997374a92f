// A stand-in for the companion book manager, for tests that need its failures: a server
// library registered under the book manager's ProgID in a test registry.
//
// It answers the members the shell calls (cSprPath, OpenBook, IsBookOpen, CloseBook,
// CreateBookIndex, IndexSearch, ErrMessage) from a script the test writes through members of
// its own (Test*), and journals every call. The script and the journal are shared by all
// instances in the process, so a test drives the instance the shell holds through one it
// creates itself.
//
// By default OpenBook succeeds and marks the book open, IsBookOpen tells whether it is,
// CloseBook unmarks it, CreateBookIndex succeeds, IndexSearch finds only the keys given by
// TestAnswer. TestFail(member, n) makes the n-th call of the member since the last TestReset
// answer false (n = 0: every call); TestRaise(member, n, text) makes it raise with the text.
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/com/Dispatch.h"

namespace {

using com::DispArgs;
using com::Variant;

com::ServerModule g_module;

struct Rule {
    std::string member;
    int nth;
    bool raise;
    std::string text;
};

struct Script {
    std::vector<std::string> journal;
    std::map<std::string, int> counts;
    std::vector<Rule> rules;
    std::map<std::tuple<std::string, std::string, std::string>, Variant> answers;
    std::set<std::string> open;
    std::string errMessage;
    std::string sprPath;
};

Script& TheScript() {
    static Script s;
    return s;
}

enum : com::DISPID {
    kSprPath = 1,
    kOpenBook,
    kIsBookOpen,
    kCloseBook,
    kCreateBookIndex,
    kIndexSearch,
    kErrMessage,
    kTestReset = 100,
    kTestJournal,
    kTestFail,
    kTestRaise,
    kTestAnswer,
    kTestSetErrMessage,
};

constexpr com::DispMember kMembers[] = {
    {"cSprPath", kSprPath, com::kDispProperty},
    {"OpenBook", kOpenBook, com::kDispMethod},
    {"IsBookOpen", kIsBookOpen, com::kDispMethod},
    {"CloseBook", kCloseBook, com::kDispMethod},
    {"CreateBookIndex", kCreateBookIndex, com::kDispMethod},
    {"IndexSearch", kIndexSearch, com::kDispMethod},
    {"ErrMessage", kErrMessage, com::kDispMethod},
    {"TestReset", kTestReset, com::kDispMethod},
    {"TestJournal", kTestJournal, com::kDispMethod},
    {"TestFail", kTestFail, com::kDispMethod},
    {"TestRaise", kTestRaise, com::kDispMethod},
    {"TestAnswer", kTestAnswer, com::kDispMethod},
    {"TestSetErrMessage", kTestSetErrMessage, com::kDispMethod},
};

// One journal line: the member, then each argument ("&" in front when passed by reference),
// separated by tabs.
void Journal(const char* member, const DispArgs& args) {
    std::string line = member;
    for (size_t i = 0; i < args.size(); ++i) {
        line += '\t';
        if (args.IsRef(i)) line += '&';
        line += args.Text(i);
    }
    TheScript().journal.push_back(line);
}

// Applies the script to this call of `member`: false when it is to fail, raises when it is to
// raise, true otherwise.
bool Scripted(const std::string& member) {
    Script& s = TheScript();
    const int n = ++s.counts[member];
    for (const Rule& r : s.rules) {
        if (r.member != member || (r.nth != 0 && r.nth != n)) continue;
        if (r.raise) throw com::ComError(com::E_FAIL, r.text);
        return false;
    }
    return true;
}

class BookManagerDouble final : public com::DispatchObject {
public:
    BookManagerDouble() : DispatchObject(&g_module, kMembers, "Brackwell.BookManager") {}

protected:
    Variant InvokeMember(com::DISPID id, com::WORD kind, const DispArgs& args) override {
        Script& s = TheScript();
        switch (id) {
            case kSprPath:
                if (kind == com::DISPATCH_PROPERTYPUT) {
                    Journal("cSprPath", args);
                    if (!Scripted("cSprPath")) return {};
                    s.sprPath = args.Text(args.size() - 1);
                    return {};
                }
                return Variant::FromUtf8(s.sprPath);
            case kOpenBook: {
                Journal("OpenBook", args);
                args.Require(1);
                if (!Scripted("OpenBook")) return Variant::FromBool(false);
                s.open.insert(args.Text(0));
                return Variant::FromBool(true);
            }
            case kIsBookOpen:
                Journal("IsBookOpen", args);
                args.Require(1);
                if (!Scripted("IsBookOpen")) return Variant::FromBool(false);
                return Variant::FromBool(s.open.count(args.Text(0)) > 0);
            case kCloseBook:
                Journal("CloseBook", args);
                args.Require(1);
                if (!Scripted("CloseBook")) return Variant::FromBool(false);
                s.open.erase(args.Text(0));
                return Variant::FromBool(true);
            case kCreateBookIndex:
                Journal("CreateBookIndex", args);
                args.Require(3);
                return Variant::FromBool(Scripted("CreateBookIndex"));
            case kIndexSearch: {
                Journal("IndexSearch", args);
                args.Require(6);
                if (!Scripted("IndexSearch")) return Variant::FromBool(false);
                auto it = s.answers.find({args.Text(0), args.Text(1), args.Text(2)});
                if (it == s.answers.end()) return Variant::FromBool(false);
                args.Set(5, it->second);
                return Variant::FromBool(true);
            }
            case kErrMessage: return Variant::FromUtf8(s.errMessage);
            case kTestReset: s = Script{}; return {};
            case kTestJournal: {
                std::string all;
                for (const std::string& line : s.journal) all += line + "\n";
                return Variant::FromUtf8(all);
            }
            case kTestFail:
                args.Require(2);
                s.rules.push_back({args.Text(0), args.Int(1), false, {}});
                return {};
            case kTestRaise:
                args.Require(3);
                s.rules.push_back({args.Text(0), args.Int(1), true, args.Text(2)});
                return {};
            case kTestAnswer:
                args.Require(4);
                s.answers[{args.Text(0), args.Text(1), args.Text(2)}] = args.Value(3);
                return {};
            case kTestSetErrMessage:
                args.Require(1);
                s.errMessage = args.Text(0);
                return {};
        }
        throw com::ComError(com::DISP_E_MEMBERNOTFOUND, "no such member");
    }
};

// {6F1C2A7E-3B54-4D0C-9E21-5A8B7C3D9F10}
constexpr com::CLSID kClsid = {
    0x6F1C2A7E, 0x3B54, 0x4D0C, {0x9E, 0x21, 0x5A, 0x8B, 0x7C, 0x3D, 0x9F, 0x10}};

com::ClassFactory<BookManagerDouble> g_factory(g_module, "Brackwell.BookManager");

const com::ServerClass kClasses[] = {
    {kClsid, &g_factory, "Brackwell.BookManager", "Book manager test double"},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) com::HRESULT DllGetClassObject(
    const com::CLSID& clsid, const com::IID& iid, void** ppv) {
    return com::ServerGetClassObject(kClasses, clsid, iid, ppv);
}

extern "C" __attribute__((visibility("default"))) com::HRESULT DllRegisterServer() {
    return com::ServerRegister(reinterpret_cast<const void*>(&DllGetClassObject), kClasses);
}
