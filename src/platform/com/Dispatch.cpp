// Late binding, the member-table automation base and the server helpers.
#include "platform/com/Dispatch.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

#include "platform/com/Bstr.h"
#include "platform/com/Registry.h"
#include "platform/com/Utf.h"

namespace com {

namespace {

char FoldLatin(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char>(c - u'A' + 'a');
    return static_cast<char>(c);
}

std::string HexCode(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

std::string ObjectName(const std::string& name) { return name.empty() ? "объекта" : name; }

// Collects the description of a failed Invoke and clears EXCEPINFO's strings.
std::string TakeExcepInfo(EXCEPINFO& ei, HRESULT& code, std::string& source) {
    if (ei.pfnDeferredFillIn) ei.pfnDeferredFillIn(&ei);
    std::string text = BstrToUtf8(ei.bstrDescription);
    source = BstrToUtf8(ei.bstrSource);
    if (FAILED(ei.scode)) code = ei.scode;
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    ei.bstrDescription = ei.bstrSource = ei.bstrHelpFile = nullptr;
    return text;
}

}  // namespace

bool SameName(const OLECHAR* a, std::string_view b) {
    if (!a) return b.empty();
    size_t i = 0;
    for (; a[i]; ++i) {
        if (i >= b.size()) return false;
        if (a[i] > 0x7F) return false;  // member names are ASCII
        char cb = b[i];
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (FoldLatin(a[i]) != cb) return false;
    }
    return i == b.size();
}

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// ---- LateBound ----------------------------------------------------------------------------------

LateBound::LateBound(ComPtr<IDispatch> d, std::string name)
    : d_(std::move(d)), name_(std::move(name)) {}

LateBound LateBound::Create(std::string_view progId) {
    const std::string prog(progId);
    auto clsid = registry::FindProgID(progId);
    if (!clsid)
        throw ComError(CO_E_CLASSSTRING, "Класс " + prog + " не зарегистрирован (реестр классов: " +
                                             registry::Described() + ")");
    SetErrorInfo(0, nullptr);
    ComPtr<IDispatch> d;
    HRESULT hr =
        CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, d.outVoid());
    if (FAILED(hr) || !d) {
        std::string why = TakeErrorText();
        if (hr == REGDB_E_CLASSNOTREG)
            why = "класс " + GuidToString(*clsid) +
                  " не зарегистрирован (реестр классов: " + registry::Described() + ")";
        if (why.empty()) why = "ошибка " + HexCode(hr);
        throw ComError(FAILED(hr) ? hr : E_NOINTERFACE,
                       "Не удалось создать объект " + prog + ": " + why);
    }
    return LateBound(std::move(d), prog);
}

size_t LateBound::MemoSlot(std::string_view name) {
    // Callers name members by literals, which stay where they are: the place and the length
    // of the name tell the names of a run apart.
    const auto at = reinterpret_cast<uintptr_t>(name.data()) + name.size();
    return static_cast<size_t>((at * 0x9E3779B97F4A7C15ull) >> 58) % kMemoSlots;
}

DISPID LateBound::FindId(std::string_view name) {
    // A host calls a handful of members over and over: the name's slot usually points at it.
    const size_t slot = MemoSlot(name);
    if (const uint8_t at = memo_[slot]; at != 0 && ids_[at - 1u].first == name)
        return ids_[at - 1u].second;
    for (size_t k = 0; k < ids_.size(); ++k) {
        if (ids_[k].first != name) continue;
        if (k < 255) memo_[slot] = static_cast<uint8_t>(k + 1);
        return ids_[k].second;
    }
    if (!d_) return DISPID_UNKNOWN;
    std::u16string w = Utf8ToUtf16(name);
    LPOLESTR names[1] = {w.data()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(d_->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) return DISPID_UNKNOWN;
    ids_.emplace_back(std::string(name), id);
    if (ids_.size() <= 255) memo_[slot] = static_cast<uint8_t>(ids_.size());
    return id;
}

DISPID LateBound::IdOf(std::string_view name) {
    if (!d_) throw ComError(E_POINTER, "Объект не создан: обращение к " + std::string(name));
    DISPID id = FindId(name);
    if (id == DISPID_UNKNOWN)
        throw ComError(DISP_E_UNKNOWNNAME,
                       "Неизвестный член " + std::string(name) + " у " + ObjectName(name_));
    return id;
}

Variant LateBound::InvokeId(DISPID id, WORD flags, std::span<const Variant> args,
                            std::string_view nameForErrors) {
    if (!d_)
        throw ComError(E_POINTER, "Объект не создан: обращение к " + std::string(nameForErrors));
    // The callee sees the arguments last-first; the copies share the caller's values, which
    // the callee must not free (in-arguments belong to the caller).
    constexpr size_t kInline = 8;
    VARIANT inlineArgs[kInline];
    std::vector<VARIANT> heapArgs;
    VARIANT* rev = inlineArgs;
    if (args.size() > kInline) {
        heapArgs.resize(args.size());
        rev = heapArgs.data();
    }
    for (size_t i = 0; i < args.size(); ++i)
        std::memcpy(&rev[args.size() - 1 - i], static_cast<const VARIANT*>(&args[i]),
                    sizeof(VARIANT));
    DISPID named = DISPID_PROPERTYPUT;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS dp{args.empty() ? nullptr : rev, put ? &named : nullptr,
                  static_cast<UINT>(args.size()), put ? 1u : 0u};
    Variant result;
    EXCEPINFO ei{};
    UINT argErr = 0;
    SetErrorInfo(0, nullptr);
    HRESULT hr = d_->Invoke(id, IID_NULL, 0, flags, &dp, put ? nullptr : &result, &ei, &argErr);
    if (SUCCEEDED(hr)) return result;

    HRESULT code = hr;
    std::string source;
    // EXCEPINFO counts only with DISP_E_EXCEPTION, but its strings are freed in any case.
    std::string text = TakeExcepInfo(ei, code, source);
    if (hr != DISP_E_EXCEPTION) {
        text.clear();
        source.clear();
        code = hr;
    }
    if (text.empty()) text = TakeErrorText();
    else SetErrorInfo(0, nullptr);
    if (text.empty())
        text = "Ошибка вызова " + std::string(nameForErrors) + " у " + ObjectName(name_) + ": " +
               HexCode(hr);
    throw ComError(code, text, source);
}

Variant LateBound::Call(std::string_view name, std::initializer_list<Variant> args) {
    return Call(name, std::span<const Variant>(args.begin(), args.size()));
}

Variant LateBound::Call(std::string_view name, std::span<const Variant> args) {
    return InvokeId(IdOf(name), DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, name);
}

Variant LateBound::Get(std::string_view name) {
    return InvokeId(IdOf(name), DISPATCH_PROPERTYGET, {}, name);
}

void LateBound::Put(std::string_view name, const Variant& value) {
    InvokeId(IdOf(name), DISPATCH_PROPERTYPUT, std::span<const Variant>(&value, 1), name);
}

// ---- DispArgs
// -------------------------------------------------------------------------------------

bool DispArgs::IsMissing(size_t i) const {
    if (i >= size()) return true;
    const VARIANT& v = Raw(i);
    return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND;
}

Variant DispArgs::Value(size_t i) const {
    Variant r;
    if (IsMissing(i)) return r;
    VariantCopyInd(&r, &Raw(i));
    return r;
}

std::string DispArgs::Text(size_t i) const {
    if (IsMissing(i)) return {};
    const VARIANT* a = &Raw(i);
    while (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal) a = a->pvarVal;
    if (a->vt == VT_BSTR) return BstrToUtf8(a->bstrVal);
    if (a->vt == (VT_BYREF | VT_BSTR) && a->pbstrVal) return BstrToUtf8(*a->pbstrVal);
    return Value(i).ToUtf8();
}

std::optional<std::u16string_view> DispArgs::StringView(size_t i) const {
    if (IsMissing(i)) return std::nullopt;
    const VARIANT* a = &Raw(i);
    while (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal) a = a->pvarVal;
    BSTR b = nullptr;
    if (a->vt == VT_BSTR) b = a->bstrVal;
    else if (a->vt == (VT_BYREF | VT_BSTR) && a->pbstrVal) b = *a->pbstrVal;
    else return std::nullopt;
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

void DispArgs::Set(size_t i, const Variant& v) const {
    if (i >= size() || !(Raw(i).vt & VT_BYREF))
        throw ComError(DISP_E_TYPEMISMATCH,
                       "Аргумент " + std::to_string(i + 1) + " не передан по ссылке");
    VARIANT* a = &Raw(i);
    while (a->vt == (VT_BYREF | VT_VARIANT) && a->pvarVal &&
           a->pvarVal->vt == (VT_BYREF | VT_VARIANT))
        a = a->pvarVal;
    if (!a->byref) throw ComError(E_POINTER, "Пустая ссылка в аргументе " + std::to_string(i + 1));
    if (a->vt == (VT_BYREF | VT_VARIANT)) {
        Check(VariantCopyInd(a->pvarVal, &v), "VariantCopyInd");
        return;
    }
    const VARTYPE t = a->vt & ~VT_BYREF;
    Variant c;
    HRESULT hr = VariantChangeType(&c, &v, 0, t);
    if (FAILED(hr))
        throw ComError(DISP_E_TYPEMISMATCH,
                       "Несовместимый тип значения аргумента " + std::to_string(i + 1));
    switch (t) {
        case VT_BSTR:
            SysFreeString(*a->pbstrVal);
            *a->pbstrVal = c.Detach().bstrVal;
            break;
        case VT_BOOL: *a->pboolVal = c.boolVal; break;
        case VT_I4: *a->plVal = c.lVal; break;
        case VT_I2: *a->piVal = c.iVal; break;
        case VT_UI2: *a->puiVal = c.uiVal; break;
        case VT_R8: *a->pdblVal = c.dblVal; break;
        case VT_CY: *a->pcyVal = c.cyVal; break;
        default:
            throw ComError(DISP_E_TYPEMISMATCH,
                           "Неподдерживаемый тип ссылки в аргументе " + std::to_string(i + 1));
    }
}

void DispArgs::Require(size_t min, size_t max) const {
    if (size() < min || size() > max)
        throw ComError(DISP_E_BADPARAMCOUNT,
                       "Неверное число аргументов: " + std::to_string(size()));
}

// ---- DispatchObject ----------------------------------------------------------------------------

HRESULT ReportInvokeException(const std::string& source, EXCEPINFO* pExcepInfo) {
    HRESULT hr = ReportCurrentException(source);
    if (!pExcepInfo) return hr;
    // Copy the description into EXCEPINFO and leave the thread's error information set too.
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, info.out()) == S_OK && info) {
        info->GetDescription(description.out());
        SetErrorInfo(0, info.get());
    }
    std::memset(pExcepInfo, 0, sizeof *pExcepInfo);
    pExcepInfo->bstrSource = AllocBstr(source);
    pExcepInfo->bstrDescription = description.Detach();
    pExcepInfo->scode = hr;
    return DISP_E_EXCEPTION;
}

DispatchObject::DispatchObject(ServerModule* module, std::span<const DispMember> members,
                               std::string source)
    : ComObject<IDispatch>(module), members_(members), source_(std::move(source)) {
    for (size_t i = 0; i < members_.size() && i < 255; ++i) {
        const DISPID id = members_[i].id;
        if (id >= 0 && id < kIndexed && byId_[id] == 0) byId_[id] = static_cast<uint8_t>(i + 1);
    }
}

HRESULT DispatchObject::GetTypeInfoCount(UINT* pctinfo) {
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT DispatchObject::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return DISP_E_BADINDEX;
}

HRESULT DispatchObject::GetIDsOfNames(REFIID, LPOLESTR* rgszNames, UINT cNames, LCID,
                                      DISPID* rgDispId) {
    if (!rgszNames || !rgDispId) return E_POINTER;
    if (cNames == 0) return E_INVALIDARG;
    HRESULT hr = S_OK;
    rgDispId[0] = DISPID_UNKNOWN;
    for (const DispMember& m : members_) {
        if (SameName(rgszNames[0], m.name)) {
            rgDispId[0] = m.id;
            break;
        }
    }
    if (rgDispId[0] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    // The members take no named arguments.
    for (UINT i = 1; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispatchObject::Invoke(DISPID id, REFIID, LCID, WORD wFlags, DISPPARAMS* pDispParams,
                               VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    const DispMember* member = nullptr;
    if (id >= 0 && id < kIndexed && byId_[id] != 0) {
        member = &members_[byId_[id] - 1u];
    } else {
        // A DISPID past the index, or one the first 255 members lack: the table says.
        for (const DispMember& m : members_)
            if (m.id == id) {
                member = &m;
                break;
            }
    }
    if (!member) return DISP_E_MEMBERNOTFOUND;
    const bool put = (wFlags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const WORD kind = put ? DISPATCH_PROPERTYPUT
                          : static_cast<WORD>(wFlags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET));
    if (kind == 0 || (member->kinds & kind) == 0) return DISP_E_MEMBERNOTFOUND;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    DISPPARAMS* dp = pDispParams ? pDispParams : &none;
    if (dp->cArgs > 0 && !dp->rgvarg) return E_INVALIDARG;
    if (put) {
        if (dp->cArgs == 0) return DISP_E_BADPARAMCOUNT;
        if (dp->cNamedArgs > 1 ||
            (dp->cNamedArgs == 1 &&
             (!dp->rgdispidNamedArgs || dp->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)))
            return DISP_E_NONAMEDARGS;
    } else if (dp->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    try {
        Variant r = InvokeMember(id, kind, DispArgs(dp));
        if (pVarResult && !put) *pVarResult = r.Detach();
        return S_OK;
    } catch (...) {
        return ReportInvokeException(source_, pExcepInfo);
    }
}

// ---- Server helpers
// ---------------------------------------------------------------------------------

std::string ModuleFileName(const void* addressInModule) {
    Dl_info info{};
    if (!::dladdr(addressInModule, &info) || !info.dli_fname || !*info.dli_fname) return {};
    char buf[PATH_MAX];
    if (::realpath(info.dli_fname, buf)) return buf;
    return info.dli_fname;
}

HRESULT ServerGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID riid,
                             void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (const ServerClass& c : classes)
        if (c.clsid == clsid && c.factory) return c.factory->QueryInterface(riid, ppv);
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ServerRegister(const void* addressInModule, std::span<const ServerClass> classes,
                       const ServerTypeLib* typeLib) {
    const std::string path = ModuleFileName(addressInModule);
    if (path.empty()) return SELFREG_E_CLASS;
    if (typeLib && FAILED(registry::RegisterTypeLib(typeLib->libid, typeLib->version,
                                                    typeLib->helpString, path)))
        return SELFREG_E_TYPELIB;
    for (const ServerClass& c : classes) {
        registry::ClassEntry e;
        e.clsid = c.clsid;
        e.description = std::string(c.description);
        e.server = path;
        e.threadingModel = std::string(c.threadingModel);
        e.progId = std::string(c.progId);
        if (c.typeLib) e.typeLib = GuidToString(*c.typeLib);
        e.version = std::string(c.typeLibVersion);
        if (FAILED(registry::RegisterClass(e))) return SELFREG_E_CLASS;
    }
    return S_OK;
}

HRESULT ServerUnregister(std::span<const ServerClass> classes, const ServerTypeLib* typeLib) {
    HRESULT hr = S_OK;
    for (const ServerClass& c : classes)
        if (FAILED(registry::UnregisterClass(c.clsid))) hr = SELFREG_E_CLASS;
    if (typeLib && FAILED(registry::UnregisterTypeLib(typeLib->libid, typeLib->version)))
        hr = SELFREG_E_TYPELIB;
    return hr;
}

}  // namespace com
