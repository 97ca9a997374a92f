// A test double of the storage manager: an in-process server that forwards every call to the
// real storage manager (created by the CLSID in NV_REAL_STORAGE_CLSID) and refuses the k-th
// execsql (k from NV_STORAGE_FAIL_AT, counted from 1 per object; 0 or unset refuses none).
// Registered under the real ProgID in a test registry, it lets a test inject a refused write at
// every step of a run while the rows still land in a real database.
#include <cstdlib>
#include <string>

#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"
#include "platform/com/com.h"

using namespace com;

namespace {

ServerModule g_module;

// {6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F01}
constexpr CLSID kDoubleClsid = {
    0x6B0E8D2A, 0x3C51, 0x4F7E, {0x9A, 0x10, 0x5D, 0x2C, 0x7B, 0x9E, 0x4F, 0x01}};

class StorageDouble final : public ComObject<IDispatch> {
public:
    StorageDouble() : ComObject<IDispatch>(&g_module) {
        const char* clsidText = std::getenv("NV_REAL_STORAGE_CLSID");
        CLSID real{};
        if (!clsidText || !GuidFromString(clsidText, real))
            throw ComError(E_FAIL, "NV_REAL_STORAGE_CLSID is not set");
        Check(CoCreateInstance(real, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, real_.outVoid()),
              "real storage manager");
        const char* failAt = std::getenv("NV_STORAGE_FAIL_AT");
        failAt_ = failAt ? std::atoi(failAt) : 0;
        std::u16string name = u"execsql";
        LPOLESTR names[] = {name.data()};
        real_->GetIDsOfNames(IID_NULL, names, 1, 0, &execsqlId_);
    }

    HRESULT GetTypeInfoCount(UINT* n) override { return real_->GetTypeInfoCount(n); }
    HRESULT GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override {
        return real_->GetTypeInfo(i, l, t);
    }
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT n, LCID l, DISPID* ids) override {
        return real_->GetIDsOfNames(riid, names, n, l, ids);
    }
    HRESULT Invoke(DISPID id, REFIID riid, LCID l, WORD flags, DISPPARAMS* dp, VARIANT* result,
                   EXCEPINFO* ei, UINT* argErr) override {
        if (id == execsqlId_ && ++calls_ == failAt_) {
            if (result) {
                VariantInit(result);
                result->vt = VT_BOOL;
                result->boolVal = VARIANT_FALSE;
            }
            return S_OK;
        }
        return real_->Invoke(id, riid, l, flags, dp, result, ei, argErr);
    }

private:
    ComPtr<IDispatch> real_;
    DISPID execsqlId_ = DISPID_UNKNOWN;
    int failAt_ = 0;
    int calls_ = 0;
};

ClassFactory<StorageDouble> g_factory(g_module, "Brackwell.StorageManager");

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            void** ppv) {
    if (clsid != kDoubleClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_module.CanUnloadNow();
}

extern "C" __attribute__((visibility("default"))) const char* StorageDoubleClsid() {
    return "{6B0E8D2A-3C51-4F7E-9A10-5D2C7B9E4F01}";
}
