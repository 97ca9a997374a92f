/* A host written from the COM conventions alone: no header of the project. It loads
 * libnorvane.so with dlopen, asks DllGetClassObject for the class factory of the CLSID that
 * `norvane info` prints, creates the object, resolves the 26 member names in any letter case,
 * reads every default, puts and reads back every property (Cyrillic text included) through
 * IDispatch::Invoke and through the dual vtable, calls ParseFile, and watches DllCanUnloadNow.
 *
 * Usage: host_test <libnorvane.so> <norvane program>. NORVANE_REGISTRY is pointed at a fresh
 * file; `norvane info` registers the server and the companion library in it on its first run. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <uchar.h>

typedef int32_t HRESULT;
typedef uint16_t OLECHAR;
typedef OLECHAR* BSTR;
typedef int16_t VARIANT_BOOL;
typedef struct {
    uint32_t d1;
    uint16_t d2, d3;
    uint8_t d4[8];
} GUID;
typedef struct {
    uint16_t vt, r1, r2, r3;
    union {
        int64_t llVal;
        int32_t lVal;
        int16_t boolVal;
        uint16_t uiVal;
        BSTR bstrVal;
        void* p;
        struct {
            void* a;
            void* b;
        } rec;
    } u;
} VARIANT;
typedef struct {
    VARIANT* rgvarg;
    int32_t* rgdispidNamedArgs;
    uint32_t cArgs, cNamedArgs;
} DISPPARAMS;
typedef struct {
    uint16_t wCode, wReserved;
    BSTR bstrSource, bstrDescription, bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    int32_t scode;
} EXCEPINFO;

enum { VT_EMPTY = 0, VT_I4 = 3, VT_BSTR = 8, VT_BOOL = 11, VT_UI2 = 18 };
enum { DISPATCH_METHOD = 1, DISPATCH_PROPERTYGET = 2, DISPATCH_PROPERTYPUT = 4 };
#define DISPID_PROPERTYPUT (-3)
#define S_OK 0
#define S_FALSE 1
#define DISP_E_UNKNOWNNAME ((HRESULT)0x80020006u)

typedef struct IUnknown IUnknown;
typedef struct {
    HRESULT (*QueryInterface)(IUnknown*, const GUID*, void**);
    uint32_t (*AddRef)(IUnknown*);
    uint32_t (*Release)(IUnknown*);
} IUnknownVtbl;
struct IUnknown {
    const IUnknownVtbl* v;
};

typedef struct IClassFactory IClassFactory;
typedef struct {
    HRESULT (*QueryInterface)(IClassFactory*, const GUID*, void**);
    uint32_t (*AddRef)(IClassFactory*);
    uint32_t (*Release)(IClassFactory*);
    HRESULT (*CreateInstance)(IClassFactory*, IUnknown*, const GUID*, void**);
    HRESULT (*LockServer)(IClassFactory*, int32_t);
} IClassFactoryVtbl;
struct IClassFactory {
    const IClassFactoryVtbl* v;
};

typedef struct ITNorvane ITNorvane;
#define PROP(T, name)                      \
    HRESULT (*get_##name)(ITNorvane*, T*); \
    HRESULT (*put_##name)(ITNorvane*, T);
typedef struct {
    HRESULT (*QueryInterface)(ITNorvane*, const GUID*, void**);
    uint32_t (*AddRef)(ITNorvane*);
    uint32_t (*Release)(ITNorvane*);
    HRESULT (*GetTypeInfoCount)(ITNorvane*, uint32_t*);
    HRESULT (*GetTypeInfo)(ITNorvane*, uint32_t, uint32_t, void**);
    HRESULT (*GetIDsOfNames)(ITNorvane*, const GUID*, OLECHAR**, uint32_t, uint32_t, int32_t*);
    // clang-format 14 does not settle on one layout for this long pointer field.
    // clang-format off
    HRESULT (*Invoke)(ITNorvane*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*, VARIANT*,
                      EXCEPINFO*, uint32_t*);
    // clang-format on
    PROP(BSTR, Filepath)
    PROP(BSTR, KLADRPath)
    PROP(BSTR, StoragePath)
    PROP(BSTR, IniFile)
    HRESULT (*ParseFile)(ITNorvane*, VARIANT_BOOL*);
    HRESULT (*AddSchema)(ITNorvane*, BSTR);
    PROP(VARIANT_BOOL, CreateStorage)
    PROP(VARIANT_BOOL, CreateXMLLog)
    PROP(BSTR, LogPath)
    HRESULT (*CreateSprIndex)(ITNorvane*, VARIANT_BOOL*);
    PROP(BSTR, SprPath)
    PROP(BSTR, XMLLogName)
    HRESULT (*CreateKLADRIndex)(ITNorvane*, VARIANT_BOOL*);
    PROP(VARIANT_BOOL, CheckOnlyIFNS)
    PROP(VARIANT_BOOL, ShowProcess)
    PROP(int32_t, ShowCount)
    PROP(VARIANT_BOOL, AutoModiAdr)
    PROP(VARIANT_BOOL, AdrWarningsAsErrors)
    PROP(VARIANT_BOOL, KladrShowProcess)
    PROP(BSTR, KladrProcessName)
    PROP(uint16_t, KladrIndexOption)
    HRESULT (*ConvertKLADR2Ansi)(ITNorvane*, VARIANT_BOOL*);
    PROP(VARIANT_BOOL, SPDULIndexAlwaysCreate)
    PROP(VARIANT_BOOL, AutoConvertKladr)
    PROP(VARIANT_BOOL, AutoIndexKladr)
    PROP(VARIANT_BOOL, AcceptDeletedAdrAsCorrect)
} ITNorvaneVtbl;
struct ITNorvane {
    const ITNorvaneVtbl* v;
};

static const GUID IID_IUnknown = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID IID_IClassFactory = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID IID_NULL = {0, 0, 0, {0}};

static int failures = 0;
#define CHECK(cond, ...)                                           \
    do {                                                           \
        if (!(cond)) {                                             \
            ++failures;                                            \
            fprintf(stderr, "FAILED %s:%d: ", __FILE__, __LINE__); \
            fprintf(stderr, __VA_ARGS__);                          \
            fputc('\n', stderr);                                   \
        }                                                          \
    } while (0)

/* BSTRs by the convention: UTF-16 after a four-byte byte length, from the C allocator. */
static size_t len16(const char16_t* s) {
    size_t n = 0;
    while (s[n]) ++n;
    return n;
}
static BSTR bstr(const char16_t* s) {
    size_t n = len16(s);
    char* block = malloc(4 + n * 2 + 2);
    uint32_t bytes = (uint32_t)(n * 2);
    memcpy(block, &bytes, 4);
    memcpy(block + 4, s, n * 2 + 2);
    return (BSTR)(block + 4);
}
static uint32_t bstrlen(BSTR b) {
    uint32_t n = 0;
    if (b) memcpy(&n, (char*)b - 4, 4);
    return n / 2;
}
static void bstrfree(BSTR b) {
    if (b) free((char*)b - 4);
}
static int bstreq(BSTR b, const char16_t* s) {
    size_t n = len16(s);
    return b && bstrlen(b) == n && memcmp(b, s, n * 2) == 0 && b[n] == 0;
}
static void clear(VARIANT* v) {
    if (v->vt == VT_BSTR) bstrfree(v->u.bstrVal);
    memset(v, 0, sizeof *v);
}

static int parse_guid(const char* s, GUID* g) {
    unsigned d[11];
    if (sscanf(s, "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d[0], &d[1], &d[2], &d[3], &d[4],
               &d[5], &d[6], &d[7], &d[8], &d[9], &d[10]) != 11)
        return 0;
    g->d1 = d[0];
    g->d2 = (uint16_t)d[1];
    g->d3 = (uint16_t)d[2];
    for (int i = 0; i < 8; ++i) g->d4[i] = (uint8_t)d[3 + i];
    return 1;
}

/* The GUID printed after `label` at the start of a line of `norvane info`. */
static int info_guid(const char* text, const char* label, GUID* g) {
    size_t n = strlen(label);
    for (const char* p = text; p && *p; p = strchr(p, '\n') ? strchr(p, '\n') + 1 : NULL) {
        if (strncmp(p, label, n) == 0 && p[n] == ' ') {
            const char* b = strchr(p, '{');
            return b && parse_guid(b, g);
        }
    }
    return 0;
}

static int32_t dispid(ITNorvane* o, const char16_t* name) {
    OLECHAR* names[1] = {(OLECHAR*)name};
    int32_t id = 0;
    HRESULT hr = o->v->GetIDsOfNames(o, &IID_NULL, names, 1, 0, &id);
    return hr == S_OK ? id : -1;
}

static HRESULT get(ITNorvane* o, int32_t id, VARIANT* out) {
    DISPPARAMS dp = {NULL, NULL, 0, 0};
    EXCEPINFO ei;
    memset(out, 0, sizeof *out);
    memset(&ei, 0, sizeof ei);
    return o->v->Invoke(o, id, &IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, out, &ei, NULL);
}

static HRESULT put(ITNorvane* o, int32_t id, VARIANT* value) {
    int32_t named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {value, &named, 1, 1};
    EXCEPINFO ei;
    memset(&ei, 0, sizeof ei);
    HRESULT hr = o->v->Invoke(o, id, &IID_NULL, 0, DISPATCH_PROPERTYPUT, &dp, NULL, &ei, NULL);
    bstrfree(ei.bstrDescription);
    bstrfree(ei.bstrSource);
    return hr;
}

struct member {
    const char16_t* name;
    const char16_t* upper;
    const char16_t* lower;
    int32_t id;
};
static const struct member members[] = {
    {u"Filepath", u"FILEPATH", u"filepath", 201},
    {u"KLADRPath", u"KLADRPATH", u"kladrpath", 203},
    {u"StoragePath", u"STORAGEPATH", u"storagepath", 204},
    {u"IniFile", u"INIFILE", u"inifile", 205},
    {u"ParseFile", u"PARSEFILE", u"parsefile", 206},
    {u"AddSchema", u"ADDSCHEMA", u"addschema", 202},
    {u"CreateStorage", u"CREATESTORAGE", u"createstorage", 207},
    {u"CreateXMLLog", u"CREATEXMLLOG", u"createxmllog", 208},
    {u"LogPath", u"LOGPATH", u"logpath", 209},
    {u"CreateSprIndex", u"CREATESPRINDEX", u"createsprindex", 210},
    {u"SprPath", u"SPRPATH", u"sprpath", 211},
    {u"XMLLogName", u"XMLLOGNAME", u"xmllogname", 212},
    {u"CreateKLADRIndex", u"CREATEKLADRINDEX", u"createkladrindex", 213},
    {u"CheckOnlyIFNS", u"CHECKONLYIFNS", u"checkonlyifns", 214},
    {u"ShowProcess", u"SHOWPROCESS", u"showprocess", 215},
    {u"ShowCount", u"SHOWCOUNT", u"showcount", 216},
    {u"AutoModiAdr", u"AUTOMODIADR", u"automodiadr", 217},
    {u"AdrWarningsAsErrors", u"ADRWARNINGSASERRORS", u"adrwarningsaserrors", 218},
    {u"KladrShowProcess", u"KLADRSHOWPROCESS", u"kladrshowprocess", 219},
    {u"KladrProcessName", u"KLADRPROCESSNAME", u"kladrprocessname", 220},
    {u"KladrIndexOption", u"KLADRINDEXOPTION", u"kladrindexoption", 221},
    {u"ConvertKLADR2Ansi", u"CONVERTKLADR2ANSI", u"convertkladr2ansi", 222},
    {u"SPDULIndexAlwaysCreate", u"SPDULINDEXALWAYSCREATE", u"spdulindexalwayscreate", 223},
    {u"AutoConvertKladr", u"AUTOCONVERTKLADR", u"autoconvertkladr", 224},
    {u"AutoIndexKladr", u"AUTOINDEXKLADR", u"autoindexkladr", 225},
    {u"AcceptDeletedAdrAsCorrect", u"ACCEPTDELETEDADRASCORRECT", u"acceptdeletedadrascorrect", 226},
};

/* The properties: name, type, default (number, or text for BSTR), value to put. */
struct prop {
    const char16_t* name;
    uint16_t vt;
    int32_t def;
    int32_t val;
    const char16_t* text;
};
static const struct prop props[] = {
    {u"Filepath", VT_BSTR, 0, 0, u"/данные/Справки 2006.xml"},
    {u"KLADRPath", VT_BSTR, 0, 0, u"/данные/КЛАДР"},
    {u"StoragePath", VT_BSTR, 0, 0, u"/данные/хранилище"},
    {u"IniFile", VT_BSTR, 0, 0, u"/данные/нет/Norvane.INI"},
    {u"CreateStorage", VT_BOOL, 0, -1, NULL},
    {u"CreateXMLLog", VT_BOOL, 0, -1, NULL},
    {u"LogPath", VT_BSTR, 0, 0, u"/данные/протоколы/"},
    {u"SprPath", VT_BSTR, 0, 0, u"/данные/справочники"},
    {u"XMLLogName", VT_BSTR, 0, 0, u"/данные/протоколы/Протокол.xml"},
    {u"CheckOnlyIFNS", VT_BOOL, 0, -1, NULL},
    {u"ShowProcess", VT_BOOL, 0, -1, NULL},
    {u"ShowCount", VT_I4, 1, 5, NULL},
    {u"AutoModiAdr", VT_BOOL, -1, 0, NULL},
    {u"AdrWarningsAsErrors", VT_BOOL, 0, -1, NULL},
    {u"KladrShowProcess", VT_BOOL, 0, -1, NULL},
    {u"KladrProcessName", VT_BSTR, 0, 0, u"Индексация КЛАДР"},
    {u"KladrIndexOption", VT_UI2, 0, 2, NULL},
    {u"SPDULIndexAlwaysCreate", VT_BOOL, 0, -1, NULL},
    {u"AutoConvertKladr", VT_BOOL, 0, -1, NULL},
    {u"AutoIndexKladr", VT_BOOL, 0, -1, NULL},
    {u"AcceptDeletedAdrAsCorrect", VT_BOOL, -1, 0, NULL},
};

static int32_t number(const VARIANT* v) {
    return v->vt == VT_BOOL ? v->u.boolVal : v->vt == VT_UI2 ? v->u.uiVal : v->u.lVal;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s libnorvane.so norvane\n", argv[0]);
        return 2;
    }
    char dir[] = "/tmp/nvhost-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    char registry[256];
    snprintf(registry, sizeof registry, "%s/registry", dir);
    setenv("NORVANE_REGISTRY", registry, 1);
    setenv("NORVANE_LOG_DIR", dir, 1); /* the command's Norvane.log goes there too */

    /* The identifiers, as `norvane info` prints them (its first run also registers). */
    char cmd[1024];
    snprintf(cmd, sizeof cmd, "'%s' info 2>&1", argv[2]);
    FILE* p = popen(cmd, "r");
    char info[16384];
    size_t got = p ? fread(info, 1, sizeof info - 1, p) : 0;
    info[got] = 0;
    int status = p ? pclose(p) : -1;
    GUID clsid, iid;
    CHECK(status == 0, "norvane info failed:\n%s", info);
    if (!info_guid(info, "CLSID", &clsid) || !info_guid(info, "ITNorvane", &iid)) {
        fprintf(stderr, "no CLSID or ITNorvane IID in:\n%s\n", info);
        return 1;
    }

    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    /* The POSIX way of turning dlsym's answer into a function pointer. */
    HRESULT (*getClassObject)(const GUID*, const GUID*, void**);
    HRESULT (*canUnloadNow)(void);
    *(void**)(&getClassObject) = dlsym(lib, "DllGetClassObject");
    *(void**)(&canUnloadNow) = dlsym(lib, "DllCanUnloadNow");
    if (!getClassObject || !canUnloadNow) return 1;

    IClassFactory* factory = NULL;
    CHECK(getClassObject(&clsid, &IID_IClassFactory, (void**)&factory) == S_OK && factory,
          "DllGetClassObject");
    if (!factory) return 1;
    IUnknown* unk = NULL;
    CHECK(factory->v->CreateInstance(factory, NULL, &IID_IUnknown, (void**)&unk) == S_OK && unk,
          "CreateInstance");
    factory->v->Release(factory);
    if (!unk) return 1;
    ITNorvane* o = NULL;
    CHECK(unk->v->QueryInterface(unk, &iid, (void**)&o) == S_OK && o, "QueryInterface(ITNorvane)");
    IUnknown* disp = NULL;
    CHECK(unk->v->QueryInterface(unk, &IID_IDispatch, (void**)&disp) == S_OK &&
              (void*)disp == (void*)o,
          "IDispatch is the dual interface");
    if (disp) disp->v->Release(disp);
    unk->v->Release(unk);
    if (!o) return 1;
    CHECK(canUnloadNow() == S_FALSE, "DllCanUnloadNow while the object lives");

    for (size_t i = 0; i < sizeof members / sizeof *members; ++i) {
        CHECK(dispid(o, members[i].name) == members[i].id, "DISPID of member %zu", i);
        CHECK(dispid(o, members[i].upper) == members[i].id, "DISPID of upper-case member %zu", i);
        CHECK(dispid(o, members[i].lower) == members[i].id, "DISPID of lower-case member %zu", i);
    }
    OLECHAR* unknown[1] = {(OLECHAR*)u"NoSuchMember"};
    int32_t id = 0;
    CHECK(o->v->GetIDsOfNames(o, &IID_NULL, unknown, 1, 0, &id) == DISP_E_UNKNOWNNAME,
          "unknown name");

    for (size_t i = 0; i < sizeof props / sizeof *props; ++i) {
        const struct prop* pr = &props[i];
        int32_t pid = dispid(o, pr->name);
        VARIANT v;
        CHECK(get(o, pid, &v) == S_OK && v.vt == pr->vt, "default type of property %zu", i);
        if (pr->vt == VT_BSTR)
            CHECK(v.u.bstrVal != NULL && bstrlen(v.u.bstrVal) == 0, "empty default of %zu", i);
        else CHECK(number(&v) == pr->def, "default of property %zu: %d", i, number(&v));
        clear(&v);

        VARIANT in;
        memset(&in, 0, sizeof in);
        in.vt = pr->vt;
        if (pr->vt == VT_BSTR) in.u.bstrVal = bstr(pr->text);
        else if (pr->vt == VT_BOOL) in.u.boolVal = (int16_t)pr->val;
        else if (pr->vt == VT_UI2) in.u.uiVal = (uint16_t)pr->val;
        else in.u.lVal = pr->val;
        CHECK(put(o, pid, &in) == S_OK, "put of property %zu", i);
        clear(&in);
        CHECK(get(o, pid, &v) == S_OK && v.vt == pr->vt, "type after put of %zu", i);
        if (pr->vt == VT_BSTR) CHECK(bstreq(v.u.bstrVal, pr->text), "text read back from %zu", i);
        else CHECK(number(&v) == pr->val, "value read back from %zu: %d", i, number(&v));
        clear(&v);
    }

    /* The same through the vtable: a getter returns exactly what was put. */
    BSTR text = bstr(u"Путь без косой черты");
    CHECK(o->v->put_KLADRPath(o, text) == S_OK, "put_KLADRPath");
    bstrfree(text);
    BSTR back = NULL;
    CHECK(o->v->get_KLADRPath(o, &back) == S_OK && bstreq(back, u"Путь без косой черты"),
          "get_KLADRPath");
    bstrfree(back);
    CHECK(o->v->put_AdrWarningsAsErrors(o, 5) == S_OK, "put_AdrWarningsAsErrors");
    VARIANT_BOOL vb = 0;
    CHECK(o->v->get_AdrWarningsAsErrors(o, &vb) == S_OK && vb == 5,
          "a VARIANT_BOOL comes back as stored");
    int32_t count = 0;
    CHECK(
        o->v->put_ShowCount(o, 12) == S_OK && o->v->get_ShowCount(o, &count) == S_OK && count == 12,
        "ShowCount");
    uint16_t option = 0;
    CHECK(o->v->put_KladrIndexOption(o, 1) == S_OK &&
              o->v->get_KladrIndexOption(o, &option) == S_OK && option == 1,
          "KladrIndexOption");
    CHECK(o->v->put_ShowProcess(o, 0) == S_OK, "put_ShowProcess");

    /* ParseFile: the configuration file does not exist, so the run ends in its fatal path. */
    DISPPARAMS none = {NULL, NULL, 0, 0};
    VARIANT r;
    memset(&r, 0, sizeof r);
    HRESULT hr = o->v->Invoke(o, 206, &IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET, &none,
                              &r, NULL, NULL);
    CHECK(hr == S_OK && r.vt == VT_BOOL && r.u.boolVal == 0,
          "ParseFile through Invoke: hr %08x vt %u", (unsigned)hr, r.vt);
    vb = -1;
    CHECK(o->v->ParseFile(o, &vb) == S_OK && vb == 0, "ParseFile through the vtable");

    o->v->Release(o);
    CHECK(canUnloadNow() == S_OK, "DllCanUnloadNow after the last release");

    char rm[300];
    snprintf(rm, sizeof rm, "rm -rf '%s'", dir);
    if (system(rm) != 0) fprintf(stderr, "could not remove %s\n", dir);
    if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
    else printf("host test: all checks passed\n");
    return failures ? 1 : 0;
}
