// Test doubles of the three companion objects, registered under their ProgIDs in a test's own
// registry. They answer every member name, record each call as one line in the file named by
// NV_FAKE_LOG, and fail on demand: NV_FAKE_FAIL lists "<Object>.<member>" items (or
// "<Object>.create"), separated by ";", compared without regard to Latin letter case.
// Calls answer true; ERRMESSAGE/ErrMessage answer ""; a property read answers the last value put.
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"

namespace {

com::ServerModule g_module;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool ShouldFail(const std::string& object, const std::string& member) {
    const char* env = std::getenv("NV_FAKE_FAIL");
    if (!env) return false;
    std::string list = ";" + Lower(env) + ";";
    return list.find(";" + Lower(object + "." + member) + ";") != std::string::npos;
}

void Record(const std::string& line) {
    if (const char* path = std::getenv("NV_FAKE_LOG"); path && *path) {
        std::ofstream out(path, std::ios::app);
        out << line << "\n";
    }
}

class Fake : public com::ComObject<com::IDispatch> {
public:
    explicit Fake(std::string name) : ComObject(&g_module), name_(std::move(name)) {
        if (ShouldFail(name_, "create")) throw com::ComError(com::E_FAIL, "Сбой создания " + name_);
        Record(name_ + ".create");
    }

    com::HRESULT GetTypeInfoCount(com::UINT* n) override { return *n = 0, com::S_OK; }
    com::HRESULT GetTypeInfo(com::UINT, com::LCID, com::ITypeInfo**) override {
        return com::DISP_E_BADINDEX;
    }
    com::HRESULT GetIDsOfNames(com::REFIID, com::LPOLESTR* names, com::UINT n, com::LCID,
                               com::DISPID* ids) override {
        const std::string want = com::Utf16ToUtf8(names[0]);
        for (size_t i = 0; i < members_.size(); ++i)
            if (com::SameName(members_[i], want))
                return ids[0] = static_cast<com::DISPID>(i + 1), com::S_OK;
        members_.push_back(want);
        values_.emplace_back();
        ids[0] = static_cast<com::DISPID>(members_.size());
        for (com::UINT k = 1; k < n; ++k) ids[k] = com::DISPID_UNKNOWN;
        return n > 1 ? com::DISP_E_UNKNOWNNAME : com::S_OK;
    }
    com::HRESULT Invoke(com::DISPID id, com::REFIID, com::LCID, com::WORD flags,
                        com::DISPPARAMS* dp, com::VARIANT* result, com::EXCEPINFO* ei,
                        com::UINT*) override {
        if (id < 1 || static_cast<size_t>(id) > members_.size()) return com::DISP_E_MEMBERNOTFOUND;
        const std::string& member = members_[id - 1];
        try {
            com::DispArgs args(dp);
            const bool put = flags & (com::DISPATCH_PROPERTYPUT | com::DISPATCH_PROPERTYPUTREF);
            std::string line = name_ + (put ? ".put " : ".call ") + member;
            for (size_t i = 0; i < args.size(); ++i)
                line += (put ? "=" : i ? "," : " ") + args.Text(i) + (args.IsRef(i) ? "&" : "");
            Record(line);
            if (ShouldFail(name_, member))
                throw com::ComError(com::E_FAIL, "Сбой " + name_ + "." + member);
            com::Variant r;
            if (put) values_[id - 1] = args.Value(args.size() - 1);
            else if (SameName(member, "ERRMESSAGE")) r = com::Variant::FromUtf8("");
            else if (args.size() == 0 && !values_[id - 1].IsEmpty()) r = values_[id - 1];
            else r = com::Variant::FromBool(true);
            if (result && !put) *result = r.Detach();
            return com::S_OK;
        } catch (...) {
            return com::ReportInvokeException("Brackwell." + name_, ei);
        }
    }

private:
    static bool SameName(const std::string& a, const char* b) { return com::SameName(a, b); }
    std::string name_;
    std::vector<std::string> members_;
    std::vector<com::Variant> values_;
};

struct StorageManager : Fake {
    StorageManager() : Fake("StorageManager") {}
};
struct AdrParser : Fake {
    AdrParser() : Fake("AdrParser") {}
};
struct BookManager : Fake {
    BookManager() : Fake("BookManager") {}
};

com::ClassFactory<StorageManager> g_storage(g_module, "Brackwell.StorageManager");
com::ClassFactory<AdrParser> g_adr(g_module, "Brackwell.AdrParser");
com::ClassFactory<BookManager> g_books(g_module, "Brackwell.BookManager");

const com::CLSID kStorage = {0x7E57C0A1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const com::CLSID kAdr = {0x7E57C0A2, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};
const com::CLSID kBooks = {0x7E57C0A3, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}};

std::vector<com::ServerClass> Classes() {
    return {{kStorage, &g_storage, "Brackwell.StorageManager", "Fake storage manager"},
            {kAdr, &g_adr, "Brackwell.AdrParser", "Fake address parser"},
            {kBooks, &g_books, "Brackwell.BookManager", "Fake book manager"}};
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT com::HRESULT DllGetClassObject(const com::CLSID& c, const com::IID& i, void** p) {
    return com::ServerGetClassObject(Classes(), c, i, p);
}
EXPORT com::HRESULT DllCanUnloadNow() { return g_module.CanUnloadNow(); }
EXPORT com::HRESULT DllRegisterServer() {
    return com::ServerRegister(reinterpret_cast<const void*>(&DllRegisterServer), Classes());
}
EXPORT com::HRESULT DllUnregisterServer() { return com::ServerUnregister(Classes()); }
