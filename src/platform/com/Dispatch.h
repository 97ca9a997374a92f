// Late-bound calls by member name, and the building blocks of automation objects and
// in-process servers written in C++.
//
// What a caller may rely on:
//   - LateBound resolves a member name once per object (GetIDsOfNames, Latin letters compared
//     without regard to case) and keeps the DISPID; later calls with the same name cost one
//     Invoke. A failing call raises ComError whose text is the callee's description.
//   - DispatchObject answers IUnknown and IDispatch from a member table; a member sees its
//     arguments in natural order, by-reference ones writable; whatever it throws becomes
//     DISP_E_EXCEPTION with EXCEPINFO and the thread's error information.
//   - ServerModule counts live objects and factory locks for DllCanUnloadNow.
//   - ClassFactory<T> and the Server* helpers make the four Dll* exports a few lines each.
// Threads: an object is used by one thread at a time (apartment model); ServerModule's counters
// and the process-wide registry and loader are safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Variant.h"
#include "platform/com/com.h"

namespace com {

// ---- Late binding ------------------------------------------------------------------------------

class LateBound {
public:
    LateBound() = default;
    // Shares d. `name` only serves error messages (a ProgID, for instance).
    explicit LateBound(ComPtr<IDispatch> d, std::string name = {});

    // Creates an object by ProgID through the registry (CLSIDFromProgID + CoCreateInstance).
    // Raises ComError naming the ProgID when it is not registered, when its server cannot be
    // loaded, or with the factory's own error text when the creation fails.
    static LateBound Create(std::string_view progId);

    // DISPATCH_METHOD|DISPATCH_PROPERTYGET with the arguments in natural order. A by-reference
    // argument is passed as Variant::RefTo(&v); the callee's writes land in v.
    Variant Call(std::string_view name, std::initializer_list<Variant> args = {});
    Variant Call(std::string_view name, std::span<const Variant> args);
    // DISPATCH_PROPERTYGET without arguments.
    Variant Get(std::string_view name);
    // DISPATCH_PROPERTYPUT with the named argument DISPID_PROPERTYPUT. `value` may itself be a
    // reference made with Variant::RefTo.
    void Put(std::string_view name, const Variant& value);

    // The DISPID of a member (cached); raises ComError(DISP_E_UNKNOWNNAME) naming it.
    DISPID IdOf(std::string_view name);
    // The same, but DISPID_UNKNOWN instead of raising.
    DISPID FindId(std::string_view name);
    // Invokes by DISPID; `args` in natural order.
    Variant InvokeId(DISPID id, WORD flags, std::span<const Variant> args,
                     std::string_view nameForErrors = {});

    IDispatch* get() const { return d_.get(); }
    const ComPtr<IDispatch>& ptr() const { return d_; }
    const std::string& name() const { return name_; }
    explicit operator bool() const { return static_cast<bool>(d_); }
    void Reset() {
        d_.Reset();
        ids_.clear();
        memo_.fill(0);
    }

private:
    static constexpr size_t kMemoSlots = 64;
    static size_t MemoSlot(std::string_view name);

    ComPtr<IDispatch> d_;
    std::string name_;
    std::vector<std::pair<std::string, DISPID>> ids_;  // as the caller spells the name
    // By a cheap mark of the name: 1 + the index in ids_ of a name found last with that mark
    // (0 for none); always confirmed against the name itself.
    std::array<uint8_t, kMemoSlots> memo_{};
};

// ---- Server module bookkeeping
// -------------------------------------------------------------------

// One per server library (a namespace-scope object of that library): DllCanUnloadNow answers
// from it.
class ServerModule {
public:
    void ObjectCreated() { objects_.fetch_add(1, std::memory_order_relaxed); }
    void ObjectDestroyed() { objects_.fetch_sub(1, std::memory_order_acq_rel); }
    void Lock() { locks_.fetch_add(1, std::memory_order_relaxed); }
    void Unlock() { locks_.fetch_sub(1, std::memory_order_acq_rel); }
    long Objects() const { return objects_.load(std::memory_order_acquire); }
    long Locks() const { return locks_.load(std::memory_order_acquire); }
    // S_OK when no object lives and no lock is held, else S_FALSE.
    HRESULT CanUnloadNow() const { return Objects() == 0 && Locks() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<long> objects_{0};
    std::atomic<long> locks_{0};
};

// ---- Object base -------------------------------------------------------------------------------

// Reference counting, module counting and QueryInterface for an object whose primary interface
// is I (IDispatch or an interface derived from it). The object starts with one reference, owned
// by its creator (wrap it with ComPtr<...>::Attach, or Release it after a QueryInterface).
// A subclass that adds interfaces answers them in QueryExtra; a subclass with several COM bases
// forwards their IUnknown methods to this class's ones.
template <class I>
class ComObject : public I {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        IUnknown* p = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == primary_)
            p = static_cast<I*>(this);
        else p = QueryExtra(riid);
        if (!p) return E_NOINTERFACE;
        p->AddRef();
        *ppv = p;
        return S_OK;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    explicit ComObject(ServerModule* module, const IID& primary = IID_IDispatch)
        : module_(module), primary_(primary) {
        if (module_) module_->ObjectCreated();
    }
    virtual ~ComObject() {
        if (module_) module_->ObjectDestroyed();
    }
    // Further interfaces of the object: a pointer (not yet AddRef'd) or nullptr.
    virtual IUnknown* QueryExtra(REFIID riid) { return nullptr; }

private:
    std::atomic<ULONG> refs_{1};
    ServerModule* module_;
    IID primary_;
};

// ---- Member-table automation objects
// --------------------------------------------------------------

// One entry of a member table. `kinds` says which DISPATCH_* flags the member answers:
// DISPATCH_METHOD|DISPATCH_PROPERTYGET for a method (values are read by calling), add
// DISPATCH_PROPERTYPUT for a property that can be written.
struct DispMember {
    std::string_view name;  // ASCII; Latin letters match without regard to case
    DISPID id;
    WORD kinds;
};

inline constexpr WORD kDispMethod = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
inline constexpr WORD kDispProperty = DISPATCH_METHOD | DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT;
inline constexpr WORD kDispPutOnly = DISPATCH_PROPERTYPUT;

// The arguments of one Invoke in natural order (the DISPPARAMS array is reversed); for a put
// the value is the last one. A missing optional argument (VT_ERROR DISP_E_PARAMNOTFOUND) and an
// index past the end read as Empty.
class DispArgs {
public:
    explicit DispArgs(DISPPARAMS* dp) : dp_(dp) {}
    size_t size() const { return dp_ ? dp_->cArgs : 0; }
    // The raw argument (maybe by reference). Requires i < size().
    VARIANT& Raw(size_t i) const { return dp_->rgvarg[dp_->cArgs - 1 - i]; }
    bool IsMissing(size_t i) const;
    bool IsRef(size_t i) const { return i < size() && (Raw(i).vt & VT_BYREF) != 0; }
    // The value, by-reference indirections followed; a copy.
    Variant Value(size_t i) const;
    // The value as UTF-8 text; a string argument (also by reference) is read without a copy.
    std::string Text(size_t i) const;
    // The units of a string argument (also by reference), read in place; nullopt for any other
    // kind of value. Valid while the caller's argument is.
    std::optional<std::u16string_view> StringView(size_t i) const;
    bool Bool(size_t i) const { return Value(i).ToBool(); }
    int32_t Int(size_t i) const { return Value(i).ToI4(); }
    // Writes through a by-reference argument (VT_BYREF|VT_VARIANT takes v as it is; a typed
    // reference gets v converted to its type). Raises ComError(DISP_E_TYPEMISMATCH) when the
    // argument is not a reference or v has no such form.
    void Set(size_t i, const Variant& v) const;
    // Raises ComError(DISP_E_BADPARAMCOUNT) unless min <= size() <= max.
    void Require(size_t min, size_t max) const;
    void Require(size_t n) const { Require(n, n); }

private:
    DISPPARAMS* dp_;
};

// IDispatch over a member table. The subclass implements InvokeMember; the DISPID has already
// been checked against the table and the flags against the member's kinds.
class DispatchObject : public ComObject<IDispatch> {
public:
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                          DISPID* rgDispId) override;
    HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                   DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                   UINT* puArgErr) override;

protected:
    // `members` must outlive the object (a static table); `source` names the object in error
    // information (its ProgID).
    DispatchObject(ServerModule* module, std::span<const DispMember> members, std::string source);

    // `kind` is DISPATCH_PROPERTYPUT for a put (and put-by-reference), else the caller's
    // DISPATCH_METHOD/DISPATCH_PROPERTYGET flags. The result is ignored for puts. Throw to fail:
    // ComError keeps its code, anything else becomes E_UNEXPECTED; the text becomes the
    // description.
    virtual Variant InvokeMember(DISPID id, WORD kind, const DispArgs& args) = 0;

    const std::string& Source() const { return source_; }
    std::span<const DispMember> Members() const { return members_; }

private:
    std::span<const DispMember> members_;
    // 1 + the position in members_ of the first member of each DISPID below kIndexed (0: none),
    // so that a call finds its member without a walk through the table.
    static constexpr DISPID kIndexed = 256;
    std::array<uint8_t, kIndexed> byId_{};
    std::string source_;
};

// Fills EXCEPINFO (when given) and the thread's error information from the current exception;
// returns DISP_E_EXCEPTION when EXCEPINFO was given, else the error's code. For Invoke
// implementations; call only inside a catch block.
HRESULT ReportInvokeException(const std::string& source, EXCEPINFO* pExcepInfo);

// Latin-only case-insensitive comparison of a UTF-16 name with an ASCII one.
bool SameName(const OLECHAR* a, std::string_view b);
bool SameName(std::string_view a, std::string_view b);

// ---- Class factory and server exports
// -------------------------------------------------------------

// The class factory of T for one server: a namespace-scope object that lives as long as the
// library. T must be default-constructible (taking its module itself) and start with one
// reference. A constructor that throws makes CreateInstance fail with the error's code and
// error information whose source is `progId`. References handed out count as server locks.
template <class T>
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(ServerModule& module, std::string progId)
        : module_(module), progId_(std::move(progId)) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG AddRef() override {
        module_.Lock();
        return 2;
    }
    ULONG Release() override {
        module_.Unlock();
        return 1;
    }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        T* obj = nullptr;
        try {
            obj = new T();
        } catch (...) {
            return ReportCurrentException(progId_);
        }
        HRESULT hr = obj->QueryInterface(riid, ppv);
        obj->Release();
        return hr;
    }
    HRESULT LockServer(int32_t lock) override {
        if (lock) module_.Lock();
        else module_.Unlock();
        return S_OK;
    }

private:
    ServerModule& module_;
    std::string progId_;
};

// What a server registers for one class.
struct ServerClass {
    CLSID clsid;
    IClassFactory* factory;
    std::string_view progId;
    std::string_view description;
    std::string_view threadingModel = "Apartment";
    const GUID* typeLib = nullptr;         // the class's type library, when it has one
    std::string_view typeLibVersion = {};  // e.g. "1.0"
};

// A type library a server registers.
struct ServerTypeLib {
    GUID libid;
    std::string_view version;  // "1.0"
    std::string_view helpString;
};

// DllGetClassObject: the factory of the class, else CLASS_E_CLASSNOTAVAILABLE.
HRESULT ServerGetClassObject(std::span<const ServerClass> classes, REFCLSID clsid, REFIID riid,
                             void** ppv);
// DllRegisterServer: writes the classes (server path = the full file name of the library that
// contains `addressInModule`) and the type library into the registry.
HRESULT ServerRegister(const void* addressInModule, std::span<const ServerClass> classes,
                       const ServerTypeLib* typeLib = nullptr);
// DllUnregisterServer: removes what ServerRegister wrote.
HRESULT ServerUnregister(std::span<const ServerClass> classes,
                         const ServerTypeLib* typeLib = nullptr);
// The full (resolved) file name of the shared library or program that contains the address.
std::string ModuleFileName(const void* addressInModule);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper-case hex), and back (false when malformed).
std::string GuidToString(const GUID& g);
bool GuidFromString(std::string_view s, GUID& g);

}  // namespace com
