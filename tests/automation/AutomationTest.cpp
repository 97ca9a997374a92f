// The automation object through its dispatch interface, as a host sees it, over companion test
// doubles that record what reaches them.
#include <gtest/gtest.h>

#include <algorithm>

#include "automation/AutomationFixture.h"
#include "platform/com/Bstr.h"
#include "platform/com/TypeInfo.h"

using namespace com;

namespace {

class Automation : public nvtest::HostFixture {
protected:
    Automation() : HostFixture(NV_FAKE_COMPANIONS) {}
    void SetUp() override {
        HostFixture::SetUp();
        ::setenv("NV_FAKE_LOG", work_.file("companions.log").c_str(), 1);
        ::unsetenv("NV_FAKE_FAIL");
    }
    void TearDown() override {
        ::unsetenv("NV_FAKE_LOG");
        ::unsetenv("NV_FAKE_FAIL");
        HostFixture::TearDown();
    }
    // The calls that reached the companions, one per line.
    std::vector<std::string> Calls() {
        std::vector<std::string> lines;
        std::istringstream in(nvtest::ReadText(work_.file("companions.log")));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // A by-reference argument is recorded with a trailing "&"; either form counts.
    bool Called(const std::string& line) {
        for (const auto& l : Calls())
            if (l == line || l == line + "&") return true;
        return false;
    }
    void ClearCalls() { std::ofstream(work_.file("companions.log"), std::ios::trunc); }
};

struct Member {
    const char* name;
    DISPID id;
};
const Member kMembers[] = {
    {"Filepath", 201},
    {"KLADRPath", 203},
    {"StoragePath", 204},
    {"IniFile", 205},
    {"ParseFile", 206},
    {"AddSchema", 202},
    {"CreateStorage", 207},
    {"CreateXMLLog", 208},
    {"LogPath", 209},
    {"CreateSprIndex", 210},
    {"SprPath", 211},
    {"XMLLogName", 212},
    {"CreateKLADRIndex", 213},
    {"CheckOnlyIFNS", 214},
    {"ShowProcess", 215},
    {"ShowCount", 216},
    {"AutoModiAdr", 217},
    {"AdrWarningsAsErrors", 218},
    {"KladrShowProcess", 219},
    {"KladrProcessName", 220},
    {"KladrIndexOption", 221},
    {"ConvertKLADR2Ansi", 222},
    {"SPDULIndexAlwaysCreate", 223},
    {"AutoConvertKladr", 224},
    {"AutoIndexKladr", 225},
    {"AcceptDeletedAdrAsCorrect", 226},
};

std::string Mixed(std::string s, int variant) {
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        bool up = variant == 0 ? true : variant == 1 ? false : i % 2 == 0;
        if (c >= 'a' && c <= 'z' && up) s[i] = static_cast<char>(c - 'a' + 'A');
        if (c >= 'A' && c <= 'Z' && !up) s[i] = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

TEST_F(Automation, RegistrationWritesTheClassAndTheTypeLibrary) {
    auto clsid = registry::FindProgID("Norvane.TNorvane");
    ASSERT_TRUE(clsid);
    EXPECT_EQ(GuidToString(*clsid), "{CBA840E2-CE55-4EF8-A673-765F15B34609}");
    auto e = registry::FindClass(*clsid);
    ASSERT_TRUE(e);
    char real[PATH_MAX];
    ASSERT_TRUE(::realpath(nvtest::NorvaneLibrary().c_str(), real));
    EXPECT_EQ(e->server, real);
    EXPECT_EQ(e->description, "TNorvane Object");
    EXPECT_EQ(e->threadingModel, "Apartment");
    EXPECT_EQ(e->progId, "Norvane.TNorvane");
    EXPECT_EQ(e->typeLib, "{81C39360-E4DD-49FD-AD5E-56B74DE90E7D}");
    EXPECT_EQ(e->version, "1.0");
    GUID libid;
    ASSERT_TRUE(GuidFromString(e->typeLib, libid));
    EXPECT_EQ(registry::FindTypeLib(libid, "1.0"), real);

    void* h = ::dlopen(nvtest::NorvaneLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto unreg = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllUnregisterServer"));
    ASSERT_EQ(unreg(), S_OK);
    for (const auto& [k, v] : registry::ReadAll()) {
        EXPECT_EQ(k.find("Norvane"), std::string::npos) << k;
        EXPECT_EQ(k.find("CBA840E2"), std::string::npos) << k;
        EXPECT_EQ(k.find("81C39360"), std::string::npos) << k;
    }
    // The companions' registration is not touched.
    EXPECT_TRUE(registry::FindProgID("Brackwell.AdrParser"));
}

TEST_F(Automation, EveryNameResolvesInAnyCase) {
    LateBound o = Create();
    for (const auto& m : kMembers)
        for (int v = 0; v < 3; ++v) {
            std::string n = Mixed(m.name, v);
            EXPECT_EQ(o.FindId(n), m.id) << n;
        }
    EXPECT_EQ(o.FindId("NoSuchMember"), DISPID_UNKNOWN);
    EXPECT_EQ(o.FindId("Filepat"), DISPID_UNKNOWN);
}

TEST_F(Automation, FreshObjectHasTheDefaults) {
    LateBound o = Create();
    struct Case {
        const char* name;
        VARTYPE vt;
        const char* text;
    } cases[] = {
        {"Filepath", VT_BSTR, ""},
        {"KLADRPath", VT_BSTR, ""},
        {"StoragePath", VT_BSTR, ""},
        {"IniFile", VT_BSTR, ""},
        {"CreateStorage", VT_BOOL, "False"},
        {"CreateXMLLog", VT_BOOL, "False"},
        {"LogPath", VT_BSTR, ""},
        {"SprPath", VT_BSTR, ""},
        {"XMLLogName", VT_BSTR, ""},
        {"CheckOnlyIFNS", VT_BOOL, "False"},
        {"ShowProcess", VT_BOOL, "False"},
        {"ShowCount", VT_I4, "1"},
        {"AutoModiAdr", VT_BOOL, "True"},
        {"AdrWarningsAsErrors", VT_BOOL, "False"},
        {"KladrShowProcess", VT_BOOL, "False"},
        {"KladrProcessName", VT_BSTR, ""},
        {"KladrIndexOption", VT_UI2, "0"},
        {"SPDULIndexAlwaysCreate", VT_BOOL, "False"},
        {"AutoConvertKladr", VT_BOOL, "False"},
        {"AutoIndexKladr", VT_BOOL, "False"},
        {"AcceptDeletedAdrAsCorrect", VT_BOOL, "True"},
    };
    for (const auto& c : cases) {
        Variant v = o.Get(c.name);
        EXPECT_EQ(v.vt, c.vt) << c.name;
        EXPECT_EQ(v.ToUtf8(), c.text) << c.name;
    }
    // AcceptDeletedAdrAsCorrect reached the address parser; the AutoModiAdr default did not.
    EXPECT_TRUE(Called("AdrParser.put UseDeletedAdr=True"));
    for (const auto& l : Calls()) EXPECT_EQ(l.find("AdrAutoModi"), std::string::npos) << l;
}

TEST_F(Automation, PuttersKeepTheValueAndForwardIt) {
    LateBound o = Create();
    ClearCalls();
    struct Case {
        const char* name;
        Variant value;
        const char* back;       // what the getter answers
        const char* forwarded;  // the companion call it causes, or nullptr
    } cases[] = {
        {"KLADRPath", Variant::FromUtf8("/data/КЛАДР"), "/data/КЛАДР",
         "AdrParser.put KLADRPATH=/data/КЛАДР/"},
        {"StoragePath", Variant::FromUtf8("/var/хранилище/"), "/var/хранилище/",
         "StorageManager.put DBFPATH=/var/хранилище/"},
        {"SprPath", Variant::FromUtf8("книги"), "книги", "BookManager.put cSprPath=книги/"},
        {"KladrProcessName", Variant::FromUtf8("Индексация"), "Индексация",
         "AdrParser.put ProcessName=Индексация"},
        {"AutoModiAdr", Variant::FromBool(false), "False", "AdrParser.put AdrAutoModi=False"},
        {"KladrShowProcess", Variant::FromBool(true), "True", "AdrParser.put ShowProcess=True"},
        {"AcceptDeletedAdrAsCorrect", Variant::FromBool(false), "False",
         "AdrParser.put UseDeletedAdr=False"},
        {"Filepath", Variant::FromUtf8("Справки 2006.xml"), "Справки 2006.xml", nullptr},
        {"IniFile", Variant::FromUtf8("/etc/Norvane.INI"), "/etc/Norvane.INI", nullptr},
        {"LogPath", Variant::FromUtf8("протоколы"), "протоколы", nullptr},
        {"XMLLogName", Variant::FromUtf8("итог.xml"), "итог.xml", nullptr},
        {"CreateStorage", Variant::FromBool(true), "True", nullptr},
        {"CreateXMLLog", Variant::FromBool(true), "True", nullptr},
        {"CheckOnlyIFNS", Variant::FromBool(true), "True", nullptr},
        {"ShowProcess", Variant::FromBool(true), "True", nullptr},
        {"ShowCount", Variant::FromI4(25), "25", nullptr},
        {"AdrWarningsAsErrors", Variant::FromBool(true), "True", nullptr},
        {"KladrIndexOption", Variant::FromI4(2), "2", nullptr},
        {"SPDULIndexAlwaysCreate", Variant::FromBool(true), "True", nullptr},
        {"AutoConvertKladr", Variant::FromBool(true), "True", nullptr},
        {"AutoIndexKladr", Variant::FromBool(true), "True", nullptr},
    };
    for (auto& c : cases) {
        ClearCalls();
        o.Put(c.name, c.value);
        EXPECT_EQ(o.Get(c.name).ToUtf8(), c.back) << c.name;
        if (c.forwarded)
            EXPECT_TRUE(Called(c.forwarded)) << c.name << ": " << ::testing::PrintToString(Calls());
        else EXPECT_TRUE(Calls().empty()) << c.name << ": " << ::testing::PrintToString(Calls());
    }
    // An empty text stays empty for the getter and for the companion.
    ClearCalls();
    o.Put("KLADRPath", Variant::FromUtf8(""));
    EXPECT_EQ(o.Get("KLADRPath").ToUtf8(), "");
    EXPECT_TRUE(Called("AdrParser.put KLADRPATH="));
}

TEST_F(Automation, AValuePutByReferenceComesBackAsPut) {
    // Script hosts hand their variables by reference; the getter still answers exactly the
    // value that was put: a VARIANT_BOOL that is not -1, a text that is not valid UTF-16.
    LateBound o = Create();
    Variant flag;
    flag.vt = VT_BOOL;
    flag.boolVal = 1;
    o.Put("CreateStorage", Variant::RefTo(&flag));
    Variant back = o.Get("CreateStorage");
    EXPECT_EQ(back.vt, VT_BOOL);
    EXPECT_EQ(back.boolVal, 1);

    const char16_t units[] = {u'К', 0xD800, u'a'};  // a lone surrogate in the middle
    Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocStringLen(units, 3);
    o.Put("Filepath", Variant::RefTo(&text));
    Variant path = o.Get("Filepath");
    ASSERT_EQ(path.vt, VT_BSTR);
    EXPECT_EQ(std::u16string(path.bstrVal, SysStringLen(path.bstrVal)), std::u16string(units, 3));
}

TEST_F(Automation, FailuresCarryTheProgIdAsSource) {
    LateBound o = Create();
    ::setenv("NV_FAKE_FAIL", "AdrParser.KLADRPATH", 1);
    try {
        o.Put("KLADRPath", Variant::FromUtf8("/k"));
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), E_FAIL);  // the companion's own code
        EXPECT_STREQ(e.what(), "Сбой AdrParser.KLADRPATH");
        EXPECT_EQ(e.source(), "Norvane.TNorvane");
    }
    EXPECT_EQ(o.Get("KLADRPath").ToUtf8(), "/k");  // stored before it was handed on

    const std::string missing = work_.file("нет.xsd");
    try {
        o.Call("AddSchema", {Variant::FromUtf8(missing)});
        FAIL();
    } catch (const ComError& e) {
        EXPECT_EQ(e.hr(), E_UNEXPECTED);
        EXPECT_EQ(std::string(e.what()), "Не найден файл схемы: " + missing);
        EXPECT_EQ(e.source(), "Norvane.TNorvane");
    }
    EXPECT_EQ(boxes_.Count(), 0u);
}

TEST_F(Automation, CreationFailsWhenACompanionCannotBeMade) {
    ::setenv("NV_FAKE_FAIL", "AdrParser.create", 1);
    try {
        Create();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_NE(std::string(e.what()).find("Сбой создания AdrParser"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("Norvane.TNorvane"), std::string::npos) << e.what();
    }
    ::unsetenv("NV_FAKE_FAIL");
    // An unregistered companion is named in the message.
    ASSERT_EQ(registry::UnregisterClass(*registry::FindProgID("Brackwell.StorageManager")), S_OK);
    try {
        Create();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_NE(std::string(e.what()).find("Brackwell.StorageManager"), std::string::npos)
            << e.what();
    }
}

TEST_F(Automation, CreationFailsWhenTheCheckingLibraryCannotBeLoaded) {
    // A copy of the component with a broken checking library beside it: the one beside the
    // component is the one taken, and its failure names it.
    nvtest::TempDir install;
    std::filesystem::copy_file(nvtest::NorvaneLibrary(), install.file("libnorvane.so"));
    std::ofstream(install.file("libtarnwick.so")) << "not a library";
    nvtest::RegisterLibrary(install.file("libnorvane.so"));
    try {
        Create();
        FAIL();
    } catch (const ComError& e) {
        EXPECT_NE(std::string(e.what()).find("Не удалось загрузить библиотеку libtarnwick.so"),
                  std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find(install.file("libtarnwick.so")), std::string::npos)
            << e.what();
    }
}

TEST_F(Automation, ParseFileFatalPathAnswersFalseWithoutABox) {
    LateBound o = Create();
    o.Put("IniFile", Variant::FromUtf8(work_.file("Другой.INI")));  // does not exist
    o.Put("Filepath", Variant::FromUtf8(work_.file("a.xml")));
    o.Put("ShowProcess", Variant::FromBool(true));
    Variant r = o.Call("ParseFile");
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    EXPECT_EQ(boxes_.Count(), 0u);
    EXPECT_NE(NorvaneLog().find(
                  "Фатальная ошибка: Не найден файл конфигурации модуля контроля: Norvane.INI"),
              std::string::npos)
        << NorvaneLog();
    // The progress window is hidden after the run whatever happened.
    auto events = waits_.log().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, vcl::WaitEvent::Hide);

    // With ShowProcess switched off again the next run leaves the window alone.
    o.Put("ShowProcess", Variant::FromBool(false));
    waits_.log().Clear();
    o.Call("ParseFile");
    for (const auto& e : waits_.log().Events()) EXPECT_NE(e.kind, vcl::WaitEvent::Hide);
}

TEST_F(Automation, ParseFileShowsAnEscapedErrorInABox) {
    LateBound o = Create();
    // Handing the storage path over again at the start of the run fails: outside the run's
    // fatal-error path, so the object shows it and answers false.
    ::setenv("NV_FAKE_FAIL", "StorageManager.DBFPATH", 1);
    Variant r = o.Call("ParseFile");
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
    auto boxes = boxes_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Сбой StorageManager.DBFPATH");
    EXPECT_EQ(boxes[0].icon, vcl::MsgIcon::Error);
    EXPECT_EQ(boxes[0].buttons, vcl::MsgButtons::Ok);
}

TEST_F(Automation, ObjectsAreIndependentAndTheServerCountsThem) {
    void* h = ::dlopen(nvtest::NorvaneLibrary().c_str(), RTLD_NOW | RTLD_LOCAL);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(::dlsym(h, "DllCanUnloadNow"));
    EXPECT_EQ(canUnload(), S_OK);
    {
        LateBound a = Create(), b = Create();
        a.Put("IniFile", Variant::FromUtf8("a.ini"));
        b.Put("IniFile", Variant::FromUtf8("b.ini"));
        a.Put("ShowCount", Variant::FromI4(7));
        EXPECT_EQ(a.Get("IniFile").ToUtf8(), "a.ini");
        EXPECT_EQ(b.Get("IniFile").ToUtf8(), "b.ini");
        EXPECT_EQ(b.Get("ShowCount").ToI4(), 1);
        EXPECT_EQ(canUnload(), S_FALSE);
        a.Reset();
        EXPECT_EQ(canUnload(), S_FALSE);
    }
    EXPECT_EQ(canUnload(), S_OK);
    // Each object's controller logged its start and end.
    const std::string log = NorvaneLog();
    size_t starts = 0, ends = 0;
    for (size_t p = 0; (p = log.find("Начало работы модуля", p)) != std::string::npos; ++p)
        ++starts;
    for (size_t p = 0; (p = log.find("Конец работы модуля", p)) != std::string::npos; ++p) ++ends;
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(ends, 2u);
}

TEST_F(Automation, TypeInformationDocumentsTheLibrary) {
    LateBound o = Create();
    ComPtr<ITypeInfo> ti;
    ASSERT_EQ(o.get()->GetTypeInfo(0, 0, ti.out()), S_OK);
    Bstr name, doc;
    ti->GetDocumentation(MEMBERID_NIL, name.out(), doc.out(), nullptr, nullptr);
    EXPECT_EQ(name.utf8(), "ITNorvane");
    EXPECT_EQ(doc.utf8(), "Dispatch interface for TNorvane Object");
    struct Help {
        DISPID id;
        const char* text;
    } helps[] = {
        {207, "Флаг создания хранилища"},
        {208, "Флаг создания XML протокола"},
        {209, "Путь создания XML протокола"},
        {211, "Путь доступа к справочникам"},
        {212, "Имя протокола"},
        {214, "Флаг проверки по адресу только ИФНС"},
        {201, ""},
        {206, ""},
    };
    for (const auto& h : helps) {
        ASSERT_EQ(ti->GetDocumentation(h.id, name.out(), doc.out(), nullptr, nullptr), S_OK);
        EXPECT_EQ(doc.utf8(), h.text) << h.id;
    }
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(ti->GetContainingTypeLib(lib.out(), nullptr), S_OK);
    lib->GetDocumentation(-1, name.out(), doc.out(), nullptr, nullptr);
    EXPECT_EQ(name.utf8(), "Norvane");
    EXPECT_EQ(doc.utf8(), "Norvane Library");
    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    const char* docs[] = {"Dispatch interface for TNorvane Object",
                          "Events interface for TNorvane Object", "TNorvane Object"};
    for (UINT i = 0; i < 3; ++i) {
        lib->GetDocumentation(static_cast<int32_t>(i), name.out(), doc.out(), nullptr, nullptr);
        EXPECT_EQ(doc.utf8(), docs[i]);
    }
    TYPEATTR* ta = nullptr;
    ti->GetTypeAttr(&ta);
    EXPECT_EQ(ta->cFuncs, 47);  // 21 properties with getter and putter, 5 methods
    EXPECT_EQ(ta->cbSizeVft, 54 * sizeof(void*));
    ti->ReleaseTypeAttr(ta);
}

TEST_F(Automation, EventsConnectionPointTakesOneSink) {
    LateBound o = Create();
    auto cpc =
        ComPtr<IUnknown>(o.get()).As<IConnectionPointContainer>(IID_IConnectionPointContainer);
    ASSERT_TRUE(cpc);
    const IID events = {
        0x186E1D5A, 0x814D, 0x4D5B, {0xBD, 0x69, 0xBC, 0x8E, 0x08, 0x9E, 0xD0, 0x2D}};
    ComPtr<IConnectionPoint> cp;
    ASSERT_EQ(cpc->FindConnectionPoint(events, cp.out()), S_OK);
    // Any IDispatch serves as a sink of the dispinterface; a second one is refused.
    LateBound other = Create();
    DWORD c1 = 0, c2 = 0;
    ASSERT_EQ(cp->Advise(other.get(), &c1), S_OK);
    EXPECT_EQ(cp->Advise(other.get(), &c2), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(cp->Unadvise(c1), S_OK);
    auto sei = ComPtr<IUnknown>(o.get()).As<ISupportErrorInfo>(IID_ISupportErrorInfo);
    ASSERT_TRUE(sei);
    const IID itn = {0x0BC0FA79, 0x98B9, 0x440D, {0xAD, 0x25, 0x34, 0x44, 0x39, 0xC6, 0x06, 0xC2}};
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(itn), S_OK);
}
