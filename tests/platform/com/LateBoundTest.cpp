// Creation through the registry and late-bound calls by name, against a real server library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "platform/com/Bstr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/com/TempRegistry.h"

using namespace com;

namespace {

using Fn = HRESULT (*)();

struct Server {
    void* handle = ::dlopen(NV_COM_TEST_SERVER, RTLD_NOW | RTLD_LOCAL);
    Fn Get(const char* name) const { return reinterpret_cast<Fn>(::dlsym(handle, name)); }
};

class LateBoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server_.handle, nullptr) << ::dlerror();
        ASSERT_EQ(server_.Get("DllRegisterServer")(), S_OK);
    }
    nvtest::TempRegistry registry_;
    Server server_;
};

}  // namespace

TEST_F(LateBoundTest, RegistrationNamesTheLibraryAndCleansUp) {
    auto clsid = registry::FindProgID("NvTest.Echo");
    ASSERT_TRUE(clsid);
    auto e = registry::FindClass(*clsid);
    ASSERT_TRUE(e);
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(NV_COM_TEST_SERVER, real));
    EXPECT_EQ(e->server, real);
    EXPECT_EQ(e->threadingModel, "Apartment");
    ASSERT_EQ(server_.Get("DllUnregisterServer")(), S_OK);
    EXPECT_TRUE(registry::ReadAll().empty());
}

TEST_F(LateBoundTest, CallsByNameInAnyCase) {
    LateBound o = LateBound::Create("nvtest.echo");
    EXPECT_EQ(o.Call("Echo", {Variant::FromUtf8("Привет")}).ToUtf8(), "Привет");
    EXPECT_EQ(o.Call("ECHO", {Variant::FromI4(5)}).ToI4(), 5);
    EXPECT_EQ(o.Call("count", {Variant::FromI4(1), Variant::FromI4(2), Variant::FromI4(3)}).ToI4(),
              3);
    // Arguments arrive in natural order although DISPPARAMS holds them reversed.
    o.Put("Value", Variant::FromUtf8("первое"));
    EXPECT_EQ(o.Get("value").ToUtf8(), "первое");
    EXPECT_EQ(o.Call("Value").ToUtf8(), "первое");  // a value may be read by a call
    EXPECT_EQ(o.IdOf("vAlUe"), o.IdOf("Value"));
    // Names are remembered by where they are, but a buffer that now holds another name is
    // looked up by what it says.
    std::string name = "Echo";
    const DISPID echo = o.IdOf(name);
    name = "Swap";
    EXPECT_NE(o.IdOf(name), echo);
    name = "Nope";
    EXPECT_EQ(o.FindId(name), DISPID_UNKNOWN);
    name = "echo";
    EXPECT_EQ(o.IdOf(name), echo);
}

TEST_F(LateBoundTest, ByReferenceArgumentsCarryTheCalleesWrites) {
    LateBound o = LateBound::Create("NvTest.Echo");
    Variant a = Variant::FromUtf8("a"), b = Variant::FromI4(2);
    EXPECT_TRUE(o.Call("Swap", {Variant::RefTo(&a), Variant::RefTo(&b)}).ToBool());
    EXPECT_EQ(a.ToI4(), 2);
    EXPECT_EQ(b.ToUtf8(), "a");
    // A put may hand its value by reference too.
    Variant text = Variant::FromUtf8("по ссылке");
    o.Put("Value", Variant::RefTo(&text));
    EXPECT_EQ(o.Get("Value").ToUtf8(), "по ссылке");
    // Writing through a by-value argument is refused, not silently lost.
    try {
        o.Call("Swap", {Variant::FromI4(1), Variant::FromI4(2)});
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), DISP_E_TYPEMISMATCH);
    }
}

TEST_F(LateBoundTest, FailuresCarryTheCalleesTextAndCode) {
    LateBound o = LateBound::Create("NvTest.Echo");
    struct Case {
        const char* member;
        HRESULT hr;
        const char* text;
    } cases[] = {
        {"FailText", E_UNEXPECTED, "Ошибка открытия хранилища: нет файла"},
        {"FailCom", E_ACCESSDENIED, "Доступ запрещён"},
    };
    for (const auto& c : cases) {
        try {
            o.Call(c.member, {Variant::FromUtf8("Ошибка открытия хранилища: нет файла")});
            FAIL() << c.member;
        } catch (const ComError& e) {
            EXPECT_EQ(e.hr(), c.hr);
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.source(), "NvTest.Echo");
        }
    }
    try {
        o.Call("NoSuchMember");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), DISP_E_UNKNOWNNAME);
        EXPECT_NE(std::string(e.what()).find("NoSuchMember"), std::string::npos);
    }
    // A put-only member cannot be read; a method cannot be written.
    EXPECT_THROW(o.Get("SetOnly"), ComError);
    EXPECT_THROW(o.Put("Echo", Variant::FromI4(1)), ComError);
    EXPECT_THROW(o.Call("Echo"), ComError);  // missing argument: bad parameter count
}

TEST_F(LateBoundTest, UnregisteredProgIdIsNamed) {
    try {
        LateBound::Create("Brackwell.Nowhere");
        FAIL();
    } catch (const ComError& e) {
        EXPECT_NE(std::string(e.what()).find("Brackwell.Nowhere"), std::string::npos) << e.what();
    }
    // A registered class whose library is gone names the ProgID and the file.
    registry::ClassEntry gone;
    gone.clsid = GUID{0xDEAD, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    gone.server = "/nonexistent/libgone.so";
    gone.progId = "Test.Gone";
    ASSERT_EQ(registry::RegisterClass(gone), S_OK);
    try {
        LateBound::Create("Test.Gone");
        FAIL();
    } catch (const ComError& e) {
        // The code a host written from the COM conventions compares with: "DLL for class not
        // found".
        EXPECT_EQ(e.hr(), static_cast<HRESULT>(0x800401F8u));
        EXPECT_NE(std::string(e.what()).find("Test.Gone"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("/nonexistent/libgone.so"), std::string::npos)
            << e.what();
    }
}

TEST_F(LateBoundTest, ObjectsAreIndependentAndCountedForUnload) {
    auto canUnload = server_.Get("DllCanUnloadNow");
    EXPECT_EQ(canUnload(), S_OK);
    {
        LateBound a = LateBound::Create("NvTest.Echo");
        LateBound b = LateBound::Create("NvTest.Echo");
        a.Put("Value", Variant::FromI4(1));
        b.Put("Value", Variant::FromI4(2));
        EXPECT_EQ(a.Get("Value").ToI4(), 1);
        EXPECT_EQ(b.Get("Value").ToI4(), 2);
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);

    // A factory reference or a lock keeps the server too.
    auto clsid = registry::FindProgID("NvTest.Echo");
    ComPtr<IClassFactory> f;
    ASSERT_EQ(
        CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.outVoid()),
        S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    f->LockServer(1);
    f.Reset();
    EXPECT_EQ(canUnload(), S_FALSE);
    ASSERT_EQ(
        CoGetClassObject(*clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, f.outVoid()),
        S_OK);
    f->LockServer(0);
    f.Reset();
    EXPECT_EQ(canUnload(), S_OK);
}

TEST_F(LateBoundTest, ServerRefusesOtherClassesAndAggregation) {
    using GetFn = HRESULT (*)(const CLSID&, const IID&, void**);
    auto get = reinterpret_cast<GetFn>(::dlsym(server_.handle, "DllGetClassObject"));
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(get(IID_IDispatch, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    auto clsid = registry::FindProgID("NvTest.Echo");
    ComPtr<IClassFactory> f;
    ASSERT_EQ(get(*clsid, IID_IClassFactory, f.outVoid()), S_OK);
    ComPtr<IUnknown> obj;
    ComPtr<IUnknown> outer;
    EXPECT_EQ(f->CreateInstance(reinterpret_cast<IUnknown*>(f.get()), IID_IUnknown, obj.outVoid()),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(f->CreateInstance(nullptr, IID_IClassFactory, obj.outVoid()), E_NOINTERFACE);
}

namespace {

// A member table in no order, with a DISPID given twice, a negative one and one past any
// small index: each call must reach the first member of its DISPID, with that member's kinds.
constexpr DispMember kOddMembers[] = {
    {"five", 5, kDispMethod},   {"three", 3, kDispProperty}, {"again", 3, kDispMethod},
    {"minus", -4, kDispMethod}, {"big", 1000, kDispMethod},  {"zero", 0, kDispPutOnly},
};

class OddTable : public DispatchObject {
public:
    OddTable() : DispatchObject(nullptr, kOddMembers, "NvTest.Odd") {}
    Variant InvokeMember(DISPID id, WORD kind, const DispArgs&) override {
        return Variant::FromI4(id * 10 + (kind == DISPATCH_PROPERTYPUT ? 1 : 0));
    }
};

}  // namespace

TEST(DispatchObject, FindsTheFirstMemberOfEachDispidWithItsKinds) {
    ComPtr<IDispatch> d = ComPtr<IDispatch>::Attach(new OddTable());
    auto invoke = [&](DISPID id, WORD flags, Variant* result) {
        Variant value = Variant::FromI4(1);
        DISPID named = DISPID_PROPERTYPUT;
        const bool put = flags == DISPATCH_PROPERTYPUT;
        DISPPARAMS dp{put ? &value : nullptr, put ? &named : nullptr, put ? 1u : 0u, put ? 1u : 0u};
        return d->Invoke(id, IID_NULL, 0, flags, &dp, result, nullptr, nullptr);
    };
    struct Case {
        DISPID id;
        WORD flags;
        HRESULT hr;
        int32_t result;
    };
    const Case cases[] = {
        {5, DISPATCH_METHOD, S_OK, 50},
        {5, DISPATCH_PROPERTYPUT, DISP_E_MEMBERNOTFOUND, 0},
        {3, DISPATCH_PROPERTYPUT, S_OK, 0},  // "three" may be written, "again" could not
        {3, DISPATCH_PROPERTYGET, S_OK, 30},
        {-4, DISPATCH_METHOD, S_OK, -40},
        {1000, DISPATCH_METHOD, S_OK, 10000},
        {0, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
        {0, DISPATCH_PROPERTYPUT, S_OK, 0},
        {7, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
        {255, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
        {-1, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DISPID " + std::to_string(c.id));
        Variant result;
        EXPECT_EQ(invoke(c.id, c.flags, &result), c.hr);
        if (c.hr == S_OK && c.flags != DISPATCH_PROPERTYPUT) {
            EXPECT_EQ(result.ToI4(), c.result);
        }
    }
}
