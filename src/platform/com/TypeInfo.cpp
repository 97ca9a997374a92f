// ITypeLib and ITypeInfo over static descriptions, with Invoke through the vtable.
#include "platform/com/TypeInfo.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"
#include "platform/com/Variant.h"

namespace com::tlb {

namespace {

BSTR Text(std::string_view s) { return AllocBstr(s); }

class TypeLibObject;

class TypeInfoObject final : public ITypeInfo {
public:
    TypeInfoObject(TypeLibObject& lib, const Type& type, UINT index)
        : lib_(lib), type_(type), index_(index) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeInfo) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<ITypeInfo*>(this);
        return S_OK;
    }
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeAttr(TYPEATTR** pp) override;
    HRESULT GetTypeComp(ITypeComp** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetFuncDesc(UINT index, FUNCDESC** pp) override;
    HRESULT GetVarDesc(UINT, VARDESC** pp) override {
        if (pp) *pp = nullptr;
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pcNames) override;
    HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* pRef) override;
    HRESULT GetImplTypeFlags(UINT index, int32_t* pFlags) override;
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT cNames, MEMBERID* ids) override;
    HRESULT Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* dp, VARIANT* result,
                   EXCEPINFO* ei, UINT* argErr) override;
    HRESULT GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* ctx,
                             BSTR* helpFile) override;
    HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
    HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) override;
    HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CreateInstance(IUnknown*, REFIID, void** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetMops(MEMBERID, BSTR* p) override {
        if (p) *p = nullptr;
        return S_OK;
    }
    HRESULT GetContainingTypeLib(ITypeLib** pp, UINT* pIndex) override;
    void ReleaseTypeAttr(TYPEATTR* p) override { std::free(p); }
    void ReleaseFuncDesc(FUNCDESC* p) override { std::free(p); }
    void ReleaseVarDesc(VARDESC*) override {}

private:
    const Func* FindFunc(MEMBERID memid, WORD flags) const;
    const Func* AnyFunc(MEMBERID memid) const {
        for (const Func& f : type_.funcs)
            if (f.id == memid) return &f;
        return nullptr;
    }

    TypeLibObject& lib_;
    const Type& type_;
    UINT index_;
};

class TypeLibObject final : public ITypeLib {
public:
    TypeLibObject(const Library& lib, ServerModule* module) : lib_(lib), module_(module) {
        if (module_) module_->ObjectCreated();
        infos_.reserve(lib.types.size());
        for (UINT i = 0; i < lib.types.size(); ++i)
            infos_.push_back(std::make_unique<TypeInfoObject>(*this, lib.types[i], i));
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_ITypeLib) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<ITypeLib*>(this);
        return S_OK;
    }
    // The type infos share the library's count: none outlives the others.
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
    HRESULT GetTypeInfo(UINT index, ITypeInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        infos_[index]->AddRef();
        *pp = infos_[index].get();
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* p) override {
        if (!p) return E_POINTER;
        if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
        *p = lib_.types[index].kind;
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID g, ITypeInfo** pp) override {
        if (!pp) return E_POINTER;
        *pp = nullptr;
        int i = IndexOf(g);
        return i < 0 ? TYPE_E_ELEMENTNOTFOUND : GetTypeInfo(static_cast<UINT>(i), pp);
    }
    HRESULT GetLibAttr(TLIBATTR** pp) override {
        if (!pp) return E_POINTER;
        auto* a = static_cast<TLIBATTR*>(std::calloc(1, sizeof(TLIBATTR)));
        if (!a) return E_OUTOFMEMORY;
        a->guid = lib_.libid;
        a->syskind = SYS_WIN64;
        a->wMajorVerNum = lib_.major;
        a->wMinorVerNum = lib_.minor;
        *pp = a;
        return S_OK;
    }
    HRESULT GetTypeComp(ITypeComp** pp) override {
        if (pp) *pp = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDocumentation(int32_t index, BSTR* name, BSTR* doc, DWORD* ctx,
                             BSTR* file) override {
        std::string_view n, d;
        if (index == -1) {
            n = lib_.name;
            d = lib_.help;
        } else if (index >= 0 && static_cast<size_t>(index) < lib_.types.size()) {
            n = lib_.types[index].name;
            d = lib_.types[index].doc;
        } else {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        if (name) *name = Text(n);
        if (doc) *doc = Text(d);
        if (ctx) *ctx = 0;
        if (file) *file = nullptr;
        return S_OK;
    }
    HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
        if (!name || !found) return E_POINTER;
        *found = 0;
        for (const Type& t : lib_.types) {
            if (SameName(name, t.name)) *found = 1;
            for (const Func& f : t.funcs)
                if (SameName(name, f.name)) *found = 1;
        }
        return S_OK;
    }
    HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids,
                     USHORT* pcFound) override {
        if (!name || !infos || !ids || !pcFound) return E_POINTER;
        USHORT cap = *pcFound, n = 0;
        for (UINT i = 0; i < lib_.types.size() && n < cap; ++i) {
            const Type& t = lib_.types[i];
            MEMBERID id = DISPID_UNKNOWN;
            bool hit = SameName(name, t.name);
            for (const Func& f : t.funcs)
                if (!hit && SameName(name, f.name)) {
                    hit = true;
                    id = f.id;
                }
            if (!hit) continue;
            GetTypeInfo(i, &infos[n]);
            ids[n] = id;
            ++n;
        }
        *pcFound = n;
        return S_OK;
    }
    void ReleaseTLibAttr(TLIBATTR* p) override { std::free(p); }

    int IndexOf(const GUID& g) const {
        for (size_t i = 0; i < lib_.types.size(); ++i)
            if (lib_.types[i].guid == g) return static_cast<int>(i);
        return -1;
    }
    const Library& lib() const { return lib_; }

private:
    ~TypeLibObject() {
        if (module_) module_->ObjectDestroyed();
    }

    const Library& lib_;
    ServerModule* module_;
    std::atomic<ULONG> refs_{1};
    std::vector<std::unique_ptr<TypeInfoObject>> infos_;
};

ULONG TypeInfoObject::AddRef() { return lib_.AddRef(); }
ULONG TypeInfoObject::Release() { return lib_.Release(); }

HRESULT TypeInfoObject::GetTypeAttr(TYPEATTR** pp) {
    if (!pp) return E_POINTER;
    auto* a = static_cast<TYPEATTR*>(std::calloc(1, sizeof(TYPEATTR)));
    if (!a) return E_OUTOFMEMORY;
    a->guid = type_.guid;
    a->memidConstructor = MEMBERID_NIL;
    a->memidDestructor = MEMBERID_NIL;
    a->cbSizeInstance = sizeof(void*);
    a->typekind = type_.kind;
    a->cFuncs = static_cast<WORD>(type_.funcs.size());
    a->cImplTypes = static_cast<WORD>(type_.impls.size());
    SHORT maxSlot = type_.kind == TKIND_DISPATCH || type_.kind == TKIND_INTERFACE ? 6 : -1;
    for (const Func& f : type_.funcs)
        if (f.slot > maxSlot) maxSlot = f.slot;
    a->cbSizeVft = static_cast<WORD>((maxSlot + 1) * sizeof(void*));
    a->cbAlignment = alignof(void*);
    a->wTypeFlags = type_.flags;
    a->wMajorVerNum = lib_.lib().major;
    a->wMinorVerNum = lib_.lib().minor;
    *pp = a;
    return S_OK;
}

HRESULT TypeInfoObject::GetFuncDesc(UINT index, FUNCDESC** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (index >= type_.funcs.size()) return TYPE_E_ELEMENTNOTFOUND;
    const Func& f = type_.funcs[index];
    // One block: the FUNCDESC, its parameter, and the pointed-to type of an out-parameter.
    struct Block {
        FUNCDESC fd;
        ELEMDESC param;
        TYPEDESC pointee;
    };
    auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block)));
    if (!b) return E_OUTOFMEMORY;
    static_assert(offsetof(Block, fd) == 0);
    b->fd.memid = f.id;
    b->fd.funckind = FUNC_DISPATCH;
    b->fd.invkind = f.kind;
    b->fd.callconv = CC_STDCALL;
    b->fd.oVft = static_cast<SHORT>(f.slot * sizeof(void*));
    b->fd.elemdescFunc.tdesc.vt = VT_HRESULT;
    if (f.vt != VT_EMPTY) {
        b->fd.cParams = 1;
        b->fd.lprgelemdescParam = &b->param;
        b->param.paramdesc.wParamFlags = f.paramFlags;
        if (f.paramFlags & PARAMFLAG_FOUT) {
            b->pointee.vt = f.vt;
            b->param.tdesc.vt = VT_PTR;
            b->param.tdesc.lptdesc = &b->pointee;
        } else {
            b->param.tdesc.vt = f.vt;
        }
    }
    *pp = &b->fd;
    return S_OK;
}

HRESULT TypeInfoObject::GetNames(MEMBERID memid, BSTR* names, UINT cMax, UINT* pcNames) {
    if (!names || !pcNames) return E_POINTER;
    *pcNames = 0;
    const Func* f = AnyFunc(memid);
    if (!f) return TYPE_E_ELEMENTNOTFOUND;
    // A property is named by its getter when it has one: the getter's [retval] parameter is
    // no argument of the call, and a putter's value parameter has no name of its own.
    for (const Func& g : type_.funcs)
        if (g.id == memid && g.kind != INVOKE_PROPERTYPUT) {
            f = &g;
            break;
        }
    if (cMax == 0) return S_OK;
    names[(*pcNames)++] = Text(f->name);
    if (f->vt != VT_EMPTY && !(f->paramFlags & PARAMFLAG_FRETVAL) &&
        f->kind != INVOKE_PROPERTYPUT && *pcNames < cMax)
        names[(*pcNames)++] = Text(f->paramName);
    return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeOfImplType(UINT index, HREFTYPE* pRef) {
    if (!pRef) return E_POINTER;
    if (index >= type_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    int i = lib_.IndexOf(*type_.impls[index].iid);
    if (i < 0) return TYPE_E_ELEMENTNOTFOUND;
    *pRef = static_cast<HREFTYPE>(i);
    return S_OK;
}

HRESULT TypeInfoObject::GetImplTypeFlags(UINT index, int32_t* pFlags) {
    if (!pFlags) return E_POINTER;
    if (index >= type_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *pFlags = type_.impls[index].flags;
    return S_OK;
}

HRESULT TypeInfoObject::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** pp) {
    return lib_.GetTypeInfo(static_cast<UINT>(ref), pp);
}

HRESULT TypeInfoObject::GetContainingTypeLib(ITypeLib** pp, UINT* pIndex) {
    if (!pp) return E_POINTER;
    lib_.AddRef();
    *pp = &lib_;
    if (pIndex) *pIndex = index_;
    return S_OK;
}

HRESULT TypeInfoObject::GetIDsOfNames(LPOLESTR* names, UINT cNames, MEMBERID* ids) {
    if (!names || !ids) return E_POINTER;
    if (cNames == 0) return E_INVALIDARG;
    for (UINT i = 0; i < cNames; ++i) ids[i] = DISPID_UNKNOWN;
    const Func* f = nullptr;
    for (const Func& g : type_.funcs)
        if (SameName(names[0], g.name)) {
            f = &g;
            break;
        }
    if (!f) return DISP_E_UNKNOWNNAME;
    ids[0] = f->id;
    HRESULT hr = S_OK;
    // Further names are parameter names; the index of the parameter is its id.
    for (UINT i = 1; i < cNames; ++i) {
        bool found = false;
        for (const Func& g : type_.funcs)
            if (g.id == f->id && g.vt != VT_EMPTY && !(g.paramFlags & PARAMFLAG_FRETVAL) &&
                !g.paramName.empty() && SameName(names[i], g.paramName)) {
                ids[i] = 0;
                found = true;
                break;
            }
        if (!found) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfoObject::GetDocumentation(MEMBERID memid, BSTR* name, BSTR* doc, DWORD* ctx,
                                         BSTR* helpFile) {
    std::string_view n, d;
    if (memid == MEMBERID_NIL) {
        n = type_.name;
        d = type_.doc;
    } else {
        const Func* f = AnyFunc(memid);
        if (!f) return TYPE_E_ELEMENTNOTFOUND;
        n = f->name;
        // The help string of a property may sit on either accessor.
        for (const Func& g : type_.funcs)
            if (g.id == memid && !g.help.empty()) {
                d = g.help;
                break;
            }
    }
    if (name) *name = Text(n);
    if (doc) *doc = Text(d);
    if (ctx) *ctx = 0;
    if (helpFile) *helpFile = nullptr;
    return S_OK;
}

const Func* TypeInfoObject::FindFunc(MEMBERID memid, WORD flags) const {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    for (const Func& f : type_.funcs) {
        if (f.id != memid) continue;
        if (put && f.kind == INVOKE_PROPERTYPUT) return &f;
        if (!put && (flags & DISPATCH_METHOD) && f.kind == INVOKE_FUNC) return &f;
        if (!put && (flags & DISPATCH_PROPERTYGET) && f.kind == INVOKE_PROPERTYGET) return &f;
        // A method without arguments may be read like a property, as late binding allows.
        if (!put && (flags & DISPATCH_PROPERTYGET) && f.kind == INVOKE_FUNC) return &f;
    }
    return nullptr;
}

template <class R, class... A>
HRESULT CallSlot(void* instance, SHORT slot, A... args) {
    void** vtable = *static_cast<void***>(instance);
    auto fn = reinterpret_cast<R (*)(void*, A...)>(vtable[slot]);
    return fn(instance, args...);
}

// Calls slot with the in-value `v` (already of type vt).
HRESULT CallIn(void* inst, SHORT slot, VARTYPE vt, const VARIANT& v) {
    switch (vt) {
        case VT_BSTR: return CallSlot<HRESULT, BSTR>(inst, slot, v.bstrVal);
        case VT_BOOL: return CallSlot<HRESULT, VARIANT_BOOL>(inst, slot, v.boolVal);
        case VT_I4: return CallSlot<HRESULT, LONG>(inst, slot, v.lVal);
        case VT_UI2: return CallSlot<HRESULT, USHORT>(inst, slot, v.uiVal);
        case VT_I2: return CallSlot<HRESULT, SHORT>(inst, slot, v.iVal);
        case VT_R8: return CallSlot<HRESULT, double>(inst, slot, v.dblVal);
        default: return DISP_E_BADVARTYPE;
    }
}

// Calls slot with a pointer to an out-value; `out` becomes a VARIANT of type vt.
HRESULT CallOut(void* inst, SHORT slot, VARTYPE vt, Variant& out) {
    out.Clear();
    HRESULT hr;
    switch (vt) {
        case VT_BSTR: {
            BSTR b = nullptr;
            hr = CallSlot<HRESULT, BSTR*>(inst, slot, &b);
            if (FAILED(hr)) {
                SysFreeString(b);
                return hr;
            }
            out.vt = VT_BSTR;
            out.bstrVal = b;
            return hr;
        }
        case VT_BOOL: {
            VARIANT_BOOL b = VARIANT_FALSE;
            hr = CallSlot<HRESULT, VARIANT_BOOL*>(inst, slot, &b);
            if (SUCCEEDED(hr)) out.vt = VT_BOOL, out.boolVal = b;
            return hr;
        }
        case VT_I4: {
            LONG x = 0;
            hr = CallSlot<HRESULT, LONG*>(inst, slot, &x);
            if (SUCCEEDED(hr)) out.vt = VT_I4, out.lVal = x;
            return hr;
        }
        case VT_UI2: {
            USHORT x = 0;
            hr = CallSlot<HRESULT, USHORT*>(inst, slot, &x);
            if (SUCCEEDED(hr)) out.vt = VT_UI2, out.uiVal = x;
            return hr;
        }
        case VT_I2: {
            SHORT x = 0;
            hr = CallSlot<HRESULT, SHORT*>(inst, slot, &x);
            if (SUCCEEDED(hr)) out.vt = VT_I2, out.iVal = x;
            return hr;
        }
        case VT_R8: {
            double x = 0;
            hr = CallSlot<HRESULT, double*>(inst, slot, &x);
            if (SUCCEEDED(hr)) out.vt = VT_R8, out.dblVal = x;
            return hr;
        }
        default: return DISP_E_BADVARTYPE;
    }
}

HRESULT TypeInfoObject::Invoke(void* instance, MEMBERID memid, WORD flags, DISPPARAMS* dp,
                               VARIANT* result, EXCEPINFO* ei, UINT* argErr) {
    if (!instance) return E_INVALIDARG;
    const Func* f = FindFunc(memid, flags);
    if (!f) return AnyFunc(memid) ? DISP_E_MEMBERNOTFOUND : DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!dp) dp = &none;
    if (dp->cArgs > 0 && !dp->rgvarg) return E_INVALIDARG;
    const bool put = f->kind == INVOKE_PROPERTYPUT;
    if (put) {
        if (dp->cNamedArgs > 1 ||
            (dp->cNamedArgs == 1 &&
             (!dp->rgdispidNamedArgs || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
            return DISP_E_NONAMEDARGS;
    } else if (dp->cNamedArgs > 0) {
        // The only parameter may be named by its index 0.
        if (dp->cNamedArgs != 1 || dp->cArgs != 1 || !dp->rgdispidNamedArgs ||
            dp->rgdispidNamedArgs[0] != 0)
            return DISP_E_NONAMEDARGS;
    }
    const bool takesArg = f->vt != VT_EMPTY && !(f->paramFlags & PARAMFLAG_FOUT);
    if (dp->cArgs != (takesArg ? 1u : 0u)) return DISP_E_BADPARAMCOUNT;

    Variant out;
    HRESULT hr;
    if (takesArg) {
        const VARIANT& raw = dp->rgvarg[0];
        Variant conv;
        const VARIANT* val = &raw;
        if (raw.vt != f->vt) {
            hr = VariantChangeType(&conv, &raw, 0, f->vt);
            if (FAILED(hr)) {
                if (argErr) *argErr = 0;
                return DISP_E_TYPEMISMATCH;
            }
            val = &conv;
        }
        SetErrorInfo(0, nullptr);
        hr = CallIn(instance, f->slot, f->vt, *val);
    } else if (f->vt != VT_EMPTY) {
        SetErrorInfo(0, nullptr);
        hr = CallOut(instance, f->slot, f->vt, out);
    } else {
        SetErrorInfo(0, nullptr);
        hr = CallSlot<HRESULT>(instance, f->slot);
    }
    if (FAILED(hr)) {
        if (!ei) return hr;
        // Hand the member's error information to the caller in EXCEPINFO, and leave it set.
        ComPtr<IErrorInfo> info;
        Bstr source, description;
        if (GetErrorInfo(0, info.out()) == S_OK && info) {
            info->GetSource(source.out());
            info->GetDescription(description.out());
            SetErrorInfo(0, info.get());
        }
        std::memset(ei, 0, sizeof *ei);
        ei->bstrSource = source.Detach();
        ei->bstrDescription = description.Detach();
        ei->scode = hr;
        return DISP_E_EXCEPTION;
    }
    if (result) {
        VariantInit(result);
        if (!put) *result = out.Detach();
    }
    return hr;
}

}  // namespace

ITypeLib* CreateTypeLib(const Library& lib, ServerModule* module) {
    return new (std::nothrow) TypeLibObject(lib, module);
}

ITypeInfo* CreateTypeInfo(const Library& lib, const GUID& guid, ServerModule* module) {
    ComPtr<ITypeLib> tl = ComPtr<ITypeLib>::Attach(CreateTypeLib(lib, module));
    if (!tl) return nullptr;
    ITypeInfo* ti = nullptr;
    if (FAILED(tl->GetTypeInfoOfGuid(guid, &ti))) return nullptr;
    return ti;
}

}  // namespace com::tlb
