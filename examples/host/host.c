/* A program of your own that checks a file through the automation object Norvane.TNorvane,
 * written in plain C from the automation conventions: the object is created by its ProgID
 * (CLSIDFromProgID, CoCreateInstance of the platform library libnvplatform.so), its members are
 * found by name (IDispatch::GetIDsOfNames) and called through IDispatch::Invoke.
 *
 * Usage: norvane-host FILE.xml DATA_DIR
 *   DATA_DIR holds config/Norvane.INI, schema/NDFL2.xsd, books/ and kladr/ (the bundled data:
 *   build/data, or share/norvane of an installed tree). The protocol is written to the current
 *   folder, the storage to ./norvane-storage. The classes must be registered once before
 *   (norvane register), in the registry that NORVANE_REGISTRY names or the user's own.
 * Exit status: 0 when ParseFile returned true, 1 when it returned false, 2 on any other error. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <uchar.h>

/* ---- The automation types this host needs, as the conventions define them ---------------- */
typedef int32_t HRESULT;
typedef char16_t OLECHAR;
typedef OLECHAR* BSTR;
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
        BSTR bstrVal;
        void* p[2];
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
enum { VT_BSTR = 8, VT_BOOL = 11 };
enum { DISPATCH_METHOD = 1, DISPATCH_PROPERTYPUT = 4, DISPID_PROPERTYPUT = -3 };

typedef struct IDispatch IDispatch;
typedef struct {
    HRESULT (*QueryInterface)(IDispatch*, const GUID*, void**);
    uint32_t (*AddRef)(IDispatch*);
    uint32_t (*Release)(IDispatch*);
    HRESULT (*GetTypeInfoCount)(IDispatch*, uint32_t*);
    HRESULT (*GetTypeInfo)(IDispatch*, uint32_t, uint32_t, void**);
    HRESULT (*GetIDsOfNames)(IDispatch*, const GUID*, OLECHAR**, uint32_t, uint32_t, int32_t*);
    /* clang-format 14 does not settle on one layout for this long pointer field. */
    // clang-format off
    HRESULT (*Invoke)(IDispatch*, int32_t, const GUID*, uint32_t, uint16_t, DISPPARAMS*,
                      VARIANT*, EXCEPINFO*, uint32_t*);
    // clang-format on
} IDispatchVtbl;
struct IDispatch {
    const IDispatchVtbl* v;
};

/* The platform library's C entry points (a C++ reference argument is passed as a pointer). */
HRESULT CLSIDFromProgID(const OLECHAR* progId, GUID* clsid);
HRESULT CoCreateInstance(const GUID* clsid, void* outer, uint32_t context, const GUID* iid,
                         void** object);
BSTR SysAllocString(const OLECHAR* text);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
HRESULT VariantClear(VARIANT* v);

static const GUID IID_IDispatch = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
static const GUID IID_NULL = {0, 0, 0, {0}};

/* ---- Text: UTF-8 in this program, UTF-16 at the interface -------------------------------- */
static BSTR to_bstr(const char* s) {
    size_t n = strlen(s), k = 0;
    OLECHAR* w = calloc(n + 1, sizeof *w);
    for (size_t i = 0; i < n;) {
        unsigned char c = (unsigned char)s[i];
        uint32_t cp = c;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra) cp = c & (0x3F >> extra);
        for (int j = 1; j <= extra && i + j < n; ++j) cp = (cp << 6) | (s[i + j] & 0x3F);
        i += 1 + extra;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w[k++] = (OLECHAR)(0xD800 + (cp >> 10));
            cp = 0xDC00 + (cp & 0x3FF);
        }
        w[k++] = (OLECHAR)cp;
    }
    BSTR b = SysAllocString(w);
    free(w);
    return b;
}

static void print_bstr(FILE* f, BSTR b) {
    uint32_t n = b ? SysStringLen(b) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = b[i];
        if (c < 0x80) fputc((int)c, f);
        else if (c < 0x800) fprintf(f, "%c%c", 0xC0 | (c >> 6), 0x80 | (c & 0x3F));
        else fprintf(f, "%c%c%c", 0xE0 | (c >> 12), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F));
    }
}

/* ---- Calls by name ------------------------------------------------------------------------ */
static int32_t member(IDispatch* o, const char* name) {
    BSTR n = to_bstr(name);
    OLECHAR* names[1] = {n};
    int32_t id = -1;
    HRESULT hr = o->v->GetIDsOfNames(o, &IID_NULL, names, 1, 0, &id);
    SysFreeString(n);
    if (hr != 0) {
        fprintf(stderr, "norvane-host: the object has no member %s\n", name);
        exit(2);
    }
    return id;
}

/* Invokes a member; on failure prints the object's own error text and exits. */
static void invoke(IDispatch* o, const char* name, uint16_t kind, VARIANT* arg, VARIANT* result) {
    int32_t named = DISPID_PROPERTYPUT;
    DISPPARAMS dp = {arg, kind == DISPATCH_PROPERTYPUT ? &named : NULL, arg ? 1u : 0u,
                     kind == DISPATCH_PROPERTYPUT ? 1u : 0u};
    EXCEPINFO ei;
    memset(&ei, 0, sizeof ei);
    HRESULT hr = o->v->Invoke(o, member(o, name), &IID_NULL, 0, kind, &dp, result, &ei, NULL);
    if (hr != 0) {
        fprintf(stderr, "norvane-host: %s failed (0x%08x): ", name, (unsigned)hr);
        print_bstr(stderr, ei.bstrDescription);
        fputc('\n', stderr);
        exit(2);
    }
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
}

static void put_text(IDispatch* o, const char* name, const char* value) {
    VARIANT v;
    memset(&v, 0, sizeof v);
    v.vt = VT_BSTR;
    v.u.bstrVal = to_bstr(value);
    invoke(o, name, DISPATCH_PROPERTYPUT, &v, NULL);
    VariantClear(&v);
}

static void put_bool(IDispatch* o, const char* name, int value) {
    VARIANT v;
    memset(&v, 0, sizeof v);
    v.vt = VT_BOOL;
    v.u.boolVal = value ? -1 : 0;
    invoke(o, name, DISPATCH_PROPERTYPUT, &v, NULL);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: norvane-host FILE.xml DATA_DIR\n");
        return 2;
    }
    const char* file = argv[1];
    const char* data = argv[2];
    char path[4096];

    GUID clsid;
    IDispatch* o = NULL;
    BSTR progId = to_bstr("Norvane.TNorvane");
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    SysFreeString(progId);
    if (hr == 0)
        hr = CoCreateInstance(&clsid, NULL, 1 /* in-process */, &IID_IDispatch, (void**)&o);
    if (hr != 0) {
        fprintf(stderr,
                "norvane-host: Norvane.TNorvane cannot be created (0x%08x); "
                "register it first: norvane register\n",
                (unsigned)hr);
        return 2;
    }

    /* Where everything is, then the switches: storage and protocol on. */
    snprintf(path, sizeof path, "%s/config/Norvane.INI", data);
    put_text(o, "IniFile", path);
    snprintf(path, sizeof path, "%s/books", data);
    put_text(o, "SprPath", path);
    snprintf(path, sizeof path, "%s/kladr", data);
    put_text(o, "KLADRPath", path);
    mkdir("norvane-storage", 0777);
    put_text(o, "StoragePath", "norvane-storage");
    put_bool(o, "CreateStorage", 1);
    put_text(o, "LogPath", ".");
    put_bool(o, "CreateXMLLog", 1);

    VARIANT schema;
    memset(&schema, 0, sizeof schema);
    schema.vt = VT_BSTR;
    snprintf(path, sizeof path, "%s/schema/NDFL2.xsd", data);
    schema.u.bstrVal = to_bstr(path);
    invoke(o, "AddSchema", DISPATCH_METHOD, &schema, NULL);
    VariantClear(&schema);

    put_text(o, "Filepath", file);
    VARIANT result;
    memset(&result, 0, sizeof result);
    invoke(o, "ParseFile", DISPATCH_METHOD, NULL, &result);
    const int ok = result.vt == VT_BOOL && result.u.boolVal != 0;
    VariantClear(&result);

    const char* base = strrchr(file, '/');
    printf("ParseFile: %s\nProtocol: ./PROT_%s\nStorage: ./norvane-storage/norvane.sqlite\n",
           ok ? "true" : "false", base ? base + 1 : file);
    o->v->Release(o);
    return ok ? 0 : 1;
}
