// Late binding of a dual interface through type information, the library's documentation, and
// connection points, on a small object of the test's own.
#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatch.h"
#include "platform/com/TypeInfo.h"
#include "support/Error.h"

using namespace com;

namespace {

const IID kIID_ITest = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
const IID kIID_Events = {0x11111112, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
const GUID kLibId = {0x11111113, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};
const GUID kClsid = {0x11111114, 0x2222, 0x3333, {4, 4, 5, 5, 6, 6, 7, 7}};

class ITest : public IDispatch {
public:
    virtual HRESULT get_Name(BSTR* v) = 0;
    virtual HRESULT put_Name(BSTR v) = 0;
    virtual HRESULT get_Count(LONG* v) = 0;
    virtual HRESULT put_Count(LONG v) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* v) = 0;
    virtual HRESULT put_Flag(VARIANT_BOOL v) = 0;
    virtual HRESULT get_Option(USHORT* v) = 0;
    virtual HRESULT put_Option(USHORT v) = 0;
    virtual HRESULT Run(VARIANT_BOOL* v) = 0;
    virtual HRESULT Take(BSTR text) = 0;

protected:
    ~ITest() = default;
};

constexpr USHORT kRet = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
const tlb::Func kFuncs[] = {
    {"Name", 1, INVOKE_PROPERTYGET, 7, VT_BSTR, kRet, "Value", "Имя"},
    {"Name", 1, INVOKE_PROPERTYPUT, 8, VT_BSTR, PARAMFLAG_FIN, "Value", "Имя"},
    {"Count", 2, INVOKE_PROPERTYGET, 9, VT_I4, kRet, "Value"},
    {"Count", 2, INVOKE_PROPERTYPUT, 10, VT_I4, PARAMFLAG_FIN, "Value"},
    {"Flag", 3, INVOKE_PROPERTYGET, 11, VT_BOOL, kRet, "Value"},
    {"Flag", 3, INVOKE_PROPERTYPUT, 12, VT_BOOL, PARAMFLAG_FIN, "Value"},
    {"Option", 4, INVOKE_PROPERTYGET, 13, VT_UI2, kRet, "Value"},
    {"Option", 4, INVOKE_PROPERTYPUT, 14, VT_UI2, PARAMFLAG_FIN, "Value"},
    {"Run", 10, INVOKE_FUNC, 15, VT_BOOL, kRet, "Value"},
    {"Take", 5, INVOKE_FUNC, 16, VT_BSTR, PARAMFLAG_FIN, "Text", "Берёт текст"},
};
const tlb::ImplType kImpls[] = {{&kIID_ITest, IMPLTYPEFLAG_FDEFAULT},
                                {&kIID_Events, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
const tlb::Type kTypes[] = {
    {"ITest", "Тестовый интерфейс", kIID_ITest, TKIND_DISPATCH,
     TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE, kFuncs},
    {"ITestEvents", "События", kIID_Events, TKIND_DISPATCH, 0},
    {"Test", "Тестовый объект", kClsid, TKIND_COCLASS, TYPEFLAG_FCANCREATE, {}, kImpls},
};
const tlb::Library kLib = {"TestLib", "Test Library", kLibId, 2, 5, kTypes};

ServerModule g_module;

class TestObject final : public ComObject<ITest> {
public:
    TestObject() : ComObject<ITest>(&g_module, kIID_ITest), points_(this) {
        info_ = ComPtr<ITypeInfo>::Attach(tlb::CreateTypeInfo(kLib, kIID_ITest, &g_module));
        points_.AddSinglePoint(kIID_Events, [this](IUnknown* s) { changes_.push_back(s); });
    }
    HRESULT GetTypeInfoCount(UINT* n) override { return *n = 1, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override {
        info_->AddRef();
        *pp = info_.get();
        return S_OK;
    }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
        return info_->GetIDsOfNames(names, n, ids);
    }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO* ei,
                   UINT* argErr) override {
        return info_->Invoke(static_cast<ITest*>(this), id, flags, dp, r, ei, argErr);
    }
    HRESULT get_Name(BSTR* v) override {
        return *v = SysAllocStringLen(name_.get(), name_.length()), S_OK;
    }
    HRESULT put_Name(BSTR v) override {
        return name_ = Bstr::Attach(SysAllocStringLen(v, SysStringLen(v))), S_OK;
    }
    HRESULT get_Count(LONG* v) override { return *v = count_, S_OK; }
    HRESULT put_Count(LONG v) override { return count_ = v, S_OK; }
    HRESULT get_Flag(VARIANT_BOOL* v) override { return *v = flag_, S_OK; }
    HRESULT put_Flag(VARIANT_BOOL v) override { return flag_ = v, S_OK; }
    HRESULT get_Option(USHORT* v) override { return *v = option_, S_OK; }
    HRESULT put_Option(USHORT v) override { return option_ = v, S_OK; }
    HRESULT Run(VARIANT_BOOL* v) override { return *v = VARIANT_TRUE, S_OK; }
    HRESULT Take(BSTR text) override {
        try {
            if (BstrToUtf8(text) == "bad") throw norvane::Error("Плохой текст");
            name_ = Bstr(BstrToUtf8(text));
            return S_OK;
        } catch (...) {
            return ReportCurrentException("Test.Object", kIID_ITest);
        }
    }
    std::vector<IUnknown*> changes_;
    ConnectionPoints points_;

private:
    IUnknown* QueryExtra(REFIID riid) override {
        return riid == IID_IConnectionPointContainer ? &points_ : nullptr;
    }
    ComPtr<ITypeInfo> info_;
    Bstr name_;
    LONG count_ = 0;
    VARIANT_BOOL flag_ = VARIANT_FALSE;
    USHORT option_ = 0;
};

// A sink that answers the events interface (or only IDispatch, when told).
class Sink final : public IDispatch {
public:
    explicit Sink(bool answersEvents) : answersEvents_(answersEvents) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IDispatch ||
            (answersEvents_ && riid == kIID_Events)) {
            AddRef();
            *ppv = static_cast<IDispatch*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }
    ULONG refs = 1;
    bool answersEvents_;
};

class NoEventsSink final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        *ppv = nullptr;
        if (riid != IID_IUnknown) return E_NOINTERFACE;
        *ppv = this;
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
};

ComPtr<TestObject> Make() { return ComPtr<TestObject>::Attach(new TestObject()); }

LateBound Bind(const ComPtr<TestObject>& o) {
    return LateBound(ComPtr<IDispatch>(static_cast<IDispatch*>(o.get())), "Test.Object");
}

}  // namespace

TEST(TypeInfo, LateBindingGoesThroughTheVtable) {
    auto obj = Make();
    LateBound b = Bind(obj);
    b.Put("name", Variant::FromUtf8("Кириллица"));
    EXPECT_EQ(b.Get("NAME").ToUtf8(), "Кириллица");
    // Arguments are converted to the declared type.
    b.Put("Count", Variant::FromUtf8("41"));
    EXPECT_EQ(b.Get("Count").vt, VT_I4);
    EXPECT_EQ(b.Get("Count").lVal, 41);
    b.Put("Flag", Variant::FromI4(1));
    EXPECT_EQ(b.Get("Flag").boolVal, VARIANT_TRUE);
    b.Put("Option", Variant::FromI4(2));
    EXPECT_EQ(b.Get("Option").vt, VT_UI2);
    EXPECT_EQ(b.Get("Option").uiVal, 2);
    EXPECT_TRUE(b.Call("Run").ToBool());
    b.Call("Take", {Variant::FromUtf8("взято")});
    EXPECT_EQ(b.Get("Name").ToUtf8(), "взято");
}

TEST(TypeInfo, InvokeRefusesWhatDoesNotFit) {
    auto obj = Make();
    IDispatch* d = obj.get();
    struct Case {
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        HRESULT hr;
    } cases[] = {
        {2, DISPATCH_PROPERTYPUT, {Variant::FromUtf8("сорок")}, DISP_E_TYPEMISMATCH},
        {4, DISPATCH_PROPERTYPUT, {Variant::FromI4(70000)}, DISP_E_TYPEMISMATCH},
        {2, DISPATCH_PROPERTYPUT, {}, DISP_E_BADPARAMCOUNT},
        {10, DISPATCH_METHOD, {Variant::FromI4(1)}, DISP_E_BADPARAMCOUNT},
        {5, DISPATCH_METHOD, {}, DISP_E_BADPARAMCOUNT},
        {10, DISPATCH_PROPERTYPUT, {Variant::FromI4(1)}, DISP_E_MEMBERNOTFOUND},
        {99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
    };
    for (auto& c : cases) {
        std::vector<VARIANT> rev(c.args.rbegin(), c.args.rend());
        DISPID named = DISPID_PROPERTYPUT;
        bool put = c.flags == DISPATCH_PROPERTYPUT;
        DISPPARAMS dp{rev.data(), put ? &named : nullptr, static_cast<UINT>(rev.size()),
                      put ? 1u : 0u};
        Variant r;
        UINT argErr = 7;
        EXPECT_EQ(d->Invoke(c.id, IID_NULL, 0, c.flags, &dp, &r, nullptr, &argErr), c.hr) << c.id;
        if (c.hr == DISP_E_TYPEMISMATCH) {
            EXPECT_EQ(argErr, 0u);
        }
    }
    // The value is untouched by a refused put.
    EXPECT_EQ(Bind(obj).Get("Count").ToI4(), 0);
}

TEST(TypeInfo, MemberFailureArrivesAsExceptionInfo) {
    auto obj = Make();
    Variant arg = Variant::FromUtf8("bad");
    DISPPARAMS dp{&arg, nullptr, 1, 0};
    EXCEPINFO ei{};
    EXPECT_EQ(obj->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &ei, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_UNEXPECTED);
    EXPECT_EQ(BstrToUtf8(ei.bstrDescription), "Плохой текст");
    EXPECT_EQ(BstrToUtf8(ei.bstrSource), "Test.Object");
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    // Without EXCEPINFO the member's own code comes back, with the thread's error information.
    EXPECT_EQ(obj->Invoke(5, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr),
              E_UNEXPECTED);
    EXPECT_EQ(TakeErrorText(), "Плохой текст");
}

TEST(TypeInfo, DescribesTheLibrary) {
    auto obj = Make();
    ComPtr<ITypeInfo> ti;
    ASSERT_EQ(obj->GetTypeInfo(0, 0, ti.out()), S_OK);
    TYPEATTR* ta = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, kIID_ITest);
    EXPECT_EQ(ta->typekind, TKIND_DISPATCH);
    EXPECT_EQ(ta->cFuncs, 10);
    EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FDUAL);
    EXPECT_EQ(ta->cbSizeVft, 17 * sizeof(void*));
    ti->ReleaseTypeAttr(ta);

    FUNCDESC* fd = nullptr;
    ASSERT_EQ(ti->GetFuncDesc(0, &fd), S_OK);
    EXPECT_EQ(fd->memid, 1);
    EXPECT_EQ(fd->invkind, INVOKE_PROPERTYGET);
    EXPECT_EQ(fd->oVft, static_cast<SHORT>(7 * sizeof(void*)));
    ASSERT_EQ(fd->cParams, 1);
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR);
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, VT_BSTR);
    EXPECT_EQ(fd->lprgelemdescParam[0].paramdesc.wParamFlags, kRet);
    ti->ReleaseFuncDesc(fd);
    EXPECT_EQ(ti->GetFuncDesc(10, &fd), TYPE_E_ELEMENTNOTFOUND);

    Bstr name, doc;
    ASSERT_EQ(ti->GetDocumentation(MEMBERID_NIL, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), "ITest");
    EXPECT_EQ(doc.utf8(), "Тестовый интерфейс");
    ASSERT_EQ(ti->GetDocumentation(5, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.utf8(), "Берёт текст");

    BSTR names[3] = {};
    UINT n = 0;
    ASSERT_EQ(ti->GetNames(5, names, 3, &n), S_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(BstrToUtf8(names[0]), "Take");
    EXPECT_EQ(BstrToUtf8(names[1]), "Text");
    for (UINT i = 0; i < n; ++i) SysFreeString(names[i]);

    ComPtr<ITypeLib> lib;
    UINT index = 9;
    ASSERT_EQ(ti->GetContainingTypeLib(lib.out(), &index), S_OK);
    EXPECT_EQ(index, 0u);
    TLIBATTR* la = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&la), S_OK);
    EXPECT_EQ(la->guid, kLibId);
    EXPECT_EQ(la->wMajorVerNum, 2);
    EXPECT_EQ(la->wMinorVerNum, 5);
    lib->ReleaseTLibAttr(la);
    ASSERT_EQ(lib->GetDocumentation(-1, name.out(), doc.out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name.utf8(), "TestLib");
    EXPECT_EQ(doc.utf8(), "Test Library");

    // The coclass names its default and source interfaces.
    ComPtr<ITypeInfo> co, src;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kClsid, co.out()), S_OK);
    HREFTYPE ref = 0;
    int32_t flags = 0;
    ASSERT_EQ(co->GetRefTypeOfImplType(1, &ref), S_OK);
    ASSERT_EQ(co->GetImplTypeFlags(1, &flags), S_OK);
    EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE);
    ASSERT_EQ(co->GetRefTypeInfo(ref, src.out()), S_OK);
    ASSERT_EQ(src->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta->guid, kIID_Events);
    src->ReleaseTypeAttr(ta);
}

TEST(TypeInfo, ReferencesKeepTheModuleBusy) {
    EXPECT_EQ(g_module.CanUnloadNow(), S_OK);
    ComPtr<ITypeInfo> ti;
    {
        auto obj = Make();
        obj->GetTypeInfo(0, 0, ti.out());
    }
    EXPECT_EQ(g_module.CanUnloadNow(), S_FALSE);  // the type info outlived the object
    ti.Reset();
    EXPECT_EQ(g_module.CanUnloadNow(), S_OK);
}

TEST(ConnectionPoints, SingleSinkConnectsAndDisconnects) {
    auto obj = Make();
    auto cpc = ComPtr<IUnknown>(static_cast<IDispatch*>(obj.get()))
                   .As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ASSERT_TRUE(cpc);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IID_IDispatch, cp.out()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(kIID_Events, cp.out()), S_OK);
    IID iid{};
    cp->GetConnectionInterface(&iid);
    EXPECT_EQ(iid, kIID_Events);

    Sink sink(true), second(false);
    NoEventsSink none;
    DWORD cookie = 0, c2 = 0;
    EXPECT_EQ(cp->Advise(&none, &c2), CONNECT_E_CANNOTCONNECT);
    ASSERT_EQ(cp->Advise(&sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(sink.refs, 2u);  // the point holds the sink
    EXPECT_EQ(cp->Advise(&second, &c2), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(cp->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cp->Unadvise(cookie), S_OK);
    EXPECT_EQ(sink.refs, 1u);
    // A sink that answers only IDispatch connects to a dispinterface point.
    ASSERT_EQ(cp->Advise(&second, &c2), S_OK);
    ASSERT_EQ(obj->changes_.size(), 3u);
    EXPECT_EQ(obj->changes_[0], static_cast<IUnknown*>(&sink));
    EXPECT_EQ(obj->changes_[1], nullptr);

    ComPtr<IEnumConnections> e;
    ASSERT_EQ(cp->EnumConnections(e.out()), S_OK);
    CONNECTDATA cd[2];
    ULONG got = 0;
    EXPECT_EQ(e->Next(2, cd, &got), S_FALSE);
    ASSERT_EQ(got, 1u);
    EXPECT_EQ(cd[0].dwCookie, c2);
    cd[0].pUnk->Release();
    e.Reset();

    // The point belongs to the object: holding it keeps the object alive, and the sink is
    // released with the object.
    cpc.Reset();
    obj.Reset();
    EXPECT_EQ(second.refs, 2u);
    cp.Reset();
    EXPECT_EQ(second.refs, 1u);
}
