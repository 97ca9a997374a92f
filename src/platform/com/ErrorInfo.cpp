// Per-thread error information and the ComError helpers.
//
// The slot holds at most one IErrorInfo per thread, as the automation conventions have it:
// SetErrorInfo replaces it, GetErrorInfo hands it over and empties the slot.
#include <atomic>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

#include "platform/com/Bstr.h"
#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Utf.h"
#include "platform/com/com.h"

using namespace com;

namespace {

class ErrorObject final : public IErrorInfo, public ICreateErrorInfo {
public:
    // IUnknown: one identity for both interfaces.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) *ppv = static_cast<IErrorInfo*>(this);
        else if (riid == IID_ICreateErrorInfo) *ppv = static_cast<ICreateErrorInfo*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT GetGUID(GUID* p) override {
        if (!p) return E_INVALIDARG;
        *p = guid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* p) override { return Out(source_, p); }
    HRESULT GetDescription(BSTR* p) override { return Out(description_, p); }
    HRESULT GetHelpFile(BSTR* p) override { return Out(helpFile_, p); }
    HRESULT GetHelpContext(DWORD* p) override {
        if (!p) return E_INVALIDARG;
        *p = helpContext_;
        return S_OK;
    }

    HRESULT SetGUID(REFGUID g) override {
        guid_ = g;
        return S_OK;
    }
    HRESULT SetSource(LPOLESTR s) override {
        source_ = s ? s : u"";
        return S_OK;
    }
    HRESULT SetDescription(LPOLESTR s) override {
        description_ = s ? s : u"";
        return S_OK;
    }
    HRESULT SetHelpFile(LPOLESTR s) override {
        helpFile_ = s ? s : u"";
        return S_OK;
    }
    HRESULT SetHelpContext(DWORD c) override {
        helpContext_ = c;
        return S_OK;
    }

private:
    ~ErrorObject() = default;
    static HRESULT Out(const std::u16string& s, BSTR* p) {
        if (!p) return E_INVALIDARG;
        *p = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        return *p ? S_OK : E_OUTOFMEMORY;
    }

    std::atomic<ULONG> refs_{1};
    GUID guid_ = IID_NULL;
    std::u16string source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// The slot is a plain pointer, so that reading it (every late-bound call clears it first) is one
// thread-local load with no initialisation guard. The reference it holds is released when the
// thread ends by t_slotOwner, which a thread meets only once it has stored something.
thread_local IErrorInfo* t_errorInfo = nullptr;

struct SlotOwner {
    bool armed = false;
    ~SlotOwner() {
        if (IErrorInfo* p = t_errorInfo) {
            t_errorInfo = nullptr;
            p->Release();
        }
    }
};
thread_local SlotOwner t_slotOwner;

std::string HexCode(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

extern "C" HRESULT CreateErrorInfo(ICreateErrorInfo** pp) {
    if (!pp) return E_INVALIDARG;
    auto* e = new (std::nothrow) ErrorObject();
    if (!e) return E_OUTOFMEMORY;
    *pp = static_cast<ICreateErrorInfo*>(e);
    return S_OK;
}

extern "C" HRESULT SetErrorInfo(ULONG, IErrorInfo* p) {
    IErrorInfo*& slot = t_errorInfo;
    if (!p && !slot) return S_OK;  // the usual case: clearing an empty slot
    if (p) {
        p->AddRef();
        t_slotOwner.armed = true;  // the first use registers the release at thread exit
    }
    IErrorInfo* old = slot;
    slot = p;
    if (old) old->Release();
    return S_OK;
}

extern "C" HRESULT GetErrorInfo(ULONG, IErrorInfo** pp) {
    if (!pp) return E_INVALIDARG;
    *pp = std::exchange(t_errorInfo, nullptr);
    return *pp ? S_OK : S_FALSE;
}

namespace com {

void SetErrorText(const std::string& description, const std::string& source, const IID& iid) {
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.out()))) return;
    std::u16string d = Utf8ToUtf16(description), s = Utf8ToUtf16(source);
    create->SetDescription(d.data());
    create->SetSource(s.data());
    create->SetGUID(iid);
    auto info = create.As<IErrorInfo>(IID_IErrorInfo);
    SetErrorInfo(0, info.get());
}

std::string TakeErrorText() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.out()) != S_OK || !info) return {};
    Bstr d;
    if (FAILED(info->GetDescription(d.out()))) return {};
    return d.utf8();
}

void Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    std::string text = TakeErrorText();
    if (text.empty()) {
        text = what && *what ? std::string(what) + ": " : std::string();
        text += "ошибка " + HexCode(hr);
    }
    throw ComError(hr, text);
}

HRESULT ReportCurrentException(const std::string& source, const IID& iid) {
    HRESULT hr = E_UNEXPECTED;
    std::string text;
    try {
        throw;
    } catch (const ComError& e) {
        hr = FAILED(e.hr()) ? e.hr() : E_UNEXPECTED;
        text = e.what();
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
        text = "Недостаточно памяти";
    } catch (const std::exception& e) {
        text = e.what();
    } catch (...) {
        // Not one of ours: the caller still gets a failing HRESULT with a text.
        text = "Неизвестная ошибка";
    }
    SetErrorText(text, source, iid);
    return hr;
}

}  // namespace com
