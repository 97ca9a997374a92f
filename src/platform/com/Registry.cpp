// The registry file, and creation of objects by CLSID and ProgID through it.
#include "platform/com/Registry.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/ComError.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Utf.h"
#include "platform/fs/FileSystem.h"

namespace com::registry {

namespace {

std::string Lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// The file's values keyed by the lower-case key path; each keeps the key as written.
struct Entry {
    std::string key;
    std::string value;
};
using Table = std::map<std::string, Entry>;

Table Parse(std::istream& in) {
    Table t;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        std::string key = line.substr(0, eq);
        t[Lower(key)] = Entry{key, line.substr(eq + 1)};
    }
    return t;
}

// Why the file at `path` cannot be read as a registry ("" when it can, or when it is not there).
// Nothing but a plain file is opened: a named pipe would hold the reader until someone writes.
std::string Unreadable(const std::string& path) {
    const nvfs::Status st = nvfs::Examine(path);
    if (!st.exists) {
        if (st.error == ENOENT || st.error == ENOTDIR) return {};
        return std::string("недоступен: ") + std::strerror(st.error);
    }
    if (st.directory) return "это каталог, а не файл";
    if (!st.regular) return "это не обычный файл";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("не читается: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

Table LoadFile(const std::string& path) {
    if (!nvfs::IsRegularFile(path)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Parse(in);
}

// What the last write of this process that failed met, and the file it was for; cleared by one
// that worked.
struct Failure {
    std::string path, why;
};
std::mutex g_failureMutex;
Failure& LastFailure() {
    static auto* f = new Failure();
    return *f;
}

HRESULT Failed(const std::string& path, const std::string& why) {
    std::lock_guard<std::mutex> lock(g_failureMutex);
    LastFailure() = Failure{path, why};
    return E_ACCESSDENIED;
}

// The process's own copy, once KeepChangesInProcess has been called.
std::mutex g_privateMutex;
std::optional<Table>& Private() {
    static auto* t = new std::optional<Table>();
    return *t;
}

Table Load(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(g_privateMutex);
        if (Private()) return *Private();
    }
    return LoadFile(path);
}

std::string DirOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Runs `change` on the table under the file lock and replaces the file atomically.
template <class F>
HRESULT Modify(F change) {
    {
        std::lock_guard<std::mutex> lock(g_privateMutex);
        if (Private()) {
            change(*Private());
            return S_OK;
        }
    }
    const std::string path = Path();
    if (path.empty()) return Failed(path, {});
    if (const nvfs::IoError e =
            DirOf(path).empty() ? nvfs::IoError{} : nvfs::MakeDirectories(DirOf(path)))
        return Failed(path, "каталог " + DirOf(path) + " не создан: " + e.Reason());
    const std::string lockPath = path + ".lock";
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0) return Failed(path, lockPath + " не открыт: " + std::strerror(errno));
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    HRESULT hr = S_OK;
    std::string failure;
    // A file that cannot be read is not replaced by one that would lack every entry it holds,
    // nor is anything but a plain file (a device, a pipe) replaced at all.
    if (std::string why = Unreadable(path); !why.empty()) {
        failure = why;
        hr = E_ACCESSDENIED;
    } else {
        Table t = LoadFile(path);
        if (change(t)) {
            std::ostringstream out;
            out << "; Norvane class registry (key path=value). Written by the servers' "
                   "registration.\n";
            for (const auto& [lower, e] : t) out << e.key << '=' << e.value << '\n';
            if (const nvfs::IoError e = nvfs::ReplaceFile(path, out.str())) {
                failure = std::string("не записан (") + nvfs::OpName(e.op) + "): " + e.Reason();
                hr = E_ACCESSDENIED;
            }
        }
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    if (FAILED(hr)) return Failed(path, failure);
    std::lock_guard<std::mutex> guard(g_failureMutex);
    LastFailure() = Failure{};
    return hr;
}

bool ValidValue(std::string_view v) { return v.find_first_of("\r\n") == std::string_view::npos; }
bool ValidKeyPart(std::string_view v) {
    return !v.empty() && v.find_first_of("\r\n=\\") == std::string_view::npos;
}

void Set(Table& t, const std::string& key, const std::string& value) {
    t[Lower(key)] = Entry{key, value};
}

// Removes the key and every key below it.
void RemoveTree(Table& t, const std::string& key) {
    const std::string k = Lower(key);
    t.erase(k);
    const std::string below = k + "\\";
    for (auto it = t.lower_bound(below);
         it != t.end() && it->first.compare(0, below.size(), below) == 0;)
        it = t.erase(it);
}

const std::string* Value(const Table& t, const std::string& key) {
    auto it = t.find(Lower(key));
    return it == t.end() ? nullptr : &it->second.value;
}

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + GuidToString(clsid); }

}  // namespace

std::string Path() {
    if (const char* p = std::getenv("NORVANE_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/norvane/registry";
    if (const char* h = std::getenv("HOME"); h && *h)
        return std::string(h) + "/.config/norvane/registry";
    return {};
}

std::string Problem() {
    const std::string path = Path();
    if (path.empty())
        return "путь не задан: не заданы ни NORVANE_REGISTRY, ни XDG_CONFIG_HOME, ни HOME";
    if (std::string why = Unreadable(path); !why.empty()) return why;
    if (!nvfs::Exists(path)) {
        // A part of the path that is no folder: the file can never be made.
        if (const std::string file = nvfs::FileInTheWay(DirOf(path)); !file.empty())
            return file + " не является каталогом";
    }
    std::lock_guard<std::mutex> lock(g_failureMutex);
    return LastFailure().path == path ? LastFailure().why : std::string();
}

std::string Described() {
    const std::string why = Problem();
    return why.empty() ? Path() : Path() + ": " + why;
}

void KeepChangesInProcess() {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    if (!Private()) Private() = LoadFile(Path());
}

bool ChangesKeptInProcess() {
    std::lock_guard<std::mutex> lock(g_privateMutex);
    return Private().has_value();
}

std::map<std::string, std::string> ReadAll() {
    std::map<std::string, std::string> r;
    for (const auto& [lower, e] : Load(Path())) r[e.key] = e.value;
    return r;
}

HRESULT RegisterClass(const ClassEntry& e) {
    if (!ValidValue(e.description) || !ValidValue(e.server) || !ValidValue(e.threadingModel) ||
        !ValidValue(e.typeLib) || !ValidValue(e.version) ||
        (!e.progId.empty() && !ValidKeyPart(e.progId)))
        return E_INVALIDARG;
    return Modify([&](Table& t) {
        const std::string k = ClassKey(e.clsid);
        RemoveTree(t, k);
        Set(t, k, e.description);
        Set(t, k + "\\InprocServer32", e.server);
        if (!e.threadingModel.empty())
            Set(t, k + "\\InprocServer32\\ThreadingModel", e.threadingModel);
        if (!e.progId.empty()) {
            Set(t, k + "\\ProgID", e.progId);
            RemoveTree(t, e.progId);
            Set(t, e.progId, e.description);
            Set(t, e.progId + "\\CLSID", GuidToString(e.clsid));
        }
        if (!e.typeLib.empty()) Set(t, k + "\\TypeLib", e.typeLib);
        if (!e.version.empty()) Set(t, k + "\\Version", e.version);
        return true;
    });
}

HRESULT UnregisterClass(const CLSID& clsid) {
    return Modify([&](Table& t) {
        const std::string k = ClassKey(clsid);
        bool changed = false;
        if (const std::string* prog = Value(t, k + "\\ProgID")) {
            const std::string p = *prog;
            const std::string* back = Value(t, p + "\\CLSID");
            GUID g;
            if (back && GuidFromString(*back, g) && g == clsid) {
                RemoveTree(t, p);
                changed = true;
            }
        }
        size_t before = t.size();
        RemoveTree(t, k);
        return changed || t.size() != before;
    });
}

std::optional<ClassEntry> FindClass(const CLSID& clsid) {
    Table t = Load(Path());
    const std::string k = ClassKey(clsid);
    const std::string* server = Value(t, k + "\\InprocServer32");
    if (!server) return std::nullopt;
    ClassEntry e;
    e.clsid = clsid;
    e.server = *server;
    auto get = [&](const std::string& key) {
        const std::string* v = Value(t, key);
        return v ? *v : std::string();
    };
    e.description = get(k);
    e.threadingModel = get(k + "\\InprocServer32\\ThreadingModel");
    e.progId = get(k + "\\ProgID");
    e.typeLib = get(k + "\\TypeLib");
    e.version = get(k + "\\Version");
    return e;
}

std::optional<CLSID> FindProgID(std::string_view progId) {
    if (!ValidKeyPart(progId)) return std::nullopt;
    Table t = Load(Path());
    const std::string* v = Value(t, std::string(progId) + "\\CLSID");
    GUID g;
    if (!v || !GuidFromString(*v, g)) return std::nullopt;
    return g;
}

HRESULT RegisterTypeLib(const GUID& libid, std::string_view version, std::string_view helpString,
                        std::string_view path) {
    if (!ValidKeyPart(version) || !ValidValue(helpString) || !ValidValue(path)) return E_INVALIDARG;
    return Modify([&](Table& t) {
        const std::string k = "TypeLib\\" + GuidToString(libid) + "\\" + std::string(version);
        RemoveTree(t, k);
        Set(t, k, std::string(helpString));
        Set(t, k + "\\0\\linux64", std::string(path));
        return true;
    });
}

HRESULT UnregisterTypeLib(const GUID& libid, std::string_view version) {
    if (!ValidKeyPart(version)) return E_INVALIDARG;
    return Modify([&](Table& t) {
        size_t before = t.size();
        RemoveTree(t, "TypeLib\\" + GuidToString(libid) + "\\" + std::string(version));
        return t.size() != before;
    });
}

std::string FindTypeLib(const GUID& libid, std::string_view version) {
    Table t = Load(Path());
    const std::string* v =
        Value(t, "TypeLib\\" + GuidToString(libid) + "\\" + std::string(version) + "\\0\\linux64");
    return v ? *v : std::string();
}

}  // namespace com::registry

// ---- Creation ---------------------------------------------------------------------------------

using namespace com;

namespace {

using GetClassObjectFn = HRESULT (*)(const CLSID&, const IID&, void**);

// Server libraries are loaded once per process and stay loaded: objects and factories handed
// out by them may be held anywhere, and the process never knows when the last one goes.
std::mutex g_loadMutex;  // guards Loaded()
std::unordered_map<std::string, GetClassObjectFn>& Loaded() {
    static auto* m = new std::unordered_map<std::string, GetClassObjectFn>();
    return *m;
}

HRESULT LoadServer(const std::string& path, GetClassObjectFn& fn) {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    auto it = Loaded().find(path);
    if (it != Loaded().end()) {
        fn = it->second;
        return S_OK;
    }
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* err = ::dlerror();
        SetErrorText(
            "Не удалось загрузить библиотеку " + path + (err ? std::string(": ") + err : ""), "");
        return CO_E_DLLNOTFOUND;
    }
    auto f = reinterpret_cast<GetClassObjectFn>(::dlsym(h, "DllGetClassObject"));
    if (!f) {
        SetErrorText("Библиотека " + path + " не экспортирует DllGetClassObject", "");
        return CO_E_DLLNOTFOUND;
    }
    Loaded().emplace(path, f);
    fn = f;
    return S_OK;
}

}  // namespace

extern "C" HRESULT CLSIDFromProgID(const OLECHAR* lpszProgID, CLSID* lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    auto g = registry::FindProgID(Utf16ToUtf8(lpszProgID));
    if (!g) return CO_E_CLASSSTRING;
    *lpclsid = *g;
    return S_OK;
}

extern "C" HRESULT CoGetClassObject(const CLSID& rclsid, DWORD, void*, const IID& riid,
                                    void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto e = registry::FindClass(rclsid);
    if (!e || e->server.empty()) return REGDB_E_CLASSNOTREG;
    GetClassObjectFn fn = nullptr;
    HRESULT hr = LoadServer(e->server, fn);
    if (FAILED(hr)) return hr;
    return fn(rclsid, riid, ppv);
}

extern "C" HRESULT CoCreateInstance(const CLSID& rclsid, IUnknown* pUnkOuter, DWORD ctx,
                                    const IID& riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, ctx, nullptr, IID_IClassFactory, factory.outVoid());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}
