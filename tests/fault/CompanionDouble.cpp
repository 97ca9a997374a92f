// The server of the companion doubles (CompanionDoubles.h): one class per companion, each a
// forwarder to the real object that asks the fault plan before every call.
#include <map>
#include <string>

#include "fault/CompanionDoubles.h"
#include "platform/com/ComError.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"

using namespace com;

namespace {

ServerModule g_module;

template <nvfault::Seam S>
class Forwarder final : public ComObject<IDispatch> {
public:
    Forwarder() : ComObject<IDispatch>(&g_module) {
        std::optional<CLSID> real = nvfault::RealClass(S);
        if (!real) throw ComError(E_FAIL, "no real class behind the double");
        Check(
            CoCreateInstance(*real, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, real_.outVoid()),
            "real companion");
    }

    HRESULT GetTypeInfoCount(UINT* n) override { return real_->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
        return real_->GetTypeInfo(i, l, t);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID l, DISPID* ids) override {
        HRESULT hr = real_->GetIDsOfNames(riid, names, n, l, ids);
        if (SUCCEEDED(hr) && n > 0) names_[ids[0]] = Utf16ToUtf8(names[0]);
        return hr;
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID l, WORD flags, DISPPARAMS* dp, VARIANT* result,
                   EXCEPINFO* ei, UINT* argErr) override {
        auto name = names_.find(id);
        const std::string member = name == names_.end() ? std::to_string(id) : name->second;
        nvfault::Plan& plan = nvfault::CurrentPlan();
        if (!plan.ShouldFail({S, member}))
            return real_->Invoke(id, riid, l, flags, dp, result, ei, argErr);
        if (plan.EffectFor({S, member}) == nvfault::Effect::Refuse) {
            if (result) {
                VariantInit(result);
                result->vt = VT_BOOL;
                result->boolVal = VARIANT_FALSE;
            }
            return S_OK;
        }
        try {
            throw ComError(E_FAIL, std::string("Сбой, внесённый проверкой: ") +
                                       nvfault::SeamName(S) + "." + member);
        } catch (...) {
            return ReportInvokeException(std::string("Brackwell.") + nvfault::SeamName(S), ei);
        }
    }

private:
    ComPtr<IDispatch> real_;
    std::map<DISPID, std::string> names_;
};

using StorageDouble = Forwarder<nvfault::Seam::StorageManager>;
using AdrDouble = Forwarder<nvfault::Seam::AddressParser>;
using BookDouble = Forwarder<nvfault::Seam::BookManager>;

ClassFactory<StorageDouble> g_storage(g_module, "Brackwell.StorageManager");
ClassFactory<AdrDouble> g_adr(g_module, "Brackwell.AdrParser");
ClassFactory<BookDouble> g_books(g_module, "Brackwell.BookManager");

std::vector<ServerClass> Classes() {
    CLSID s{}, a{}, b{};
    GuidFromString("{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F01}", s);
    GuidFromString("{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F02}", a);
    GuidFromString("{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F03}", b);
    return {{s, &g_storage, "Brackwell.StorageManager", "storage manager double"},
            {a, &g_adr, "Brackwell.AdrParser", "address parser double"},
            {b, &g_books, "Brackwell.BookManager", "book manager double"}};
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT HRESULT DllGetClassObject(const CLSID& c, const IID& i, void** p) {
    return ServerGetClassObject(Classes(), c, i, p);
}
EXPORT HRESULT DllCanUnloadNow() { return g_module.CanUnloadNow(); }
