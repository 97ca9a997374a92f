#include "cli/Host.h"

#include <dlfcn.h>

#include <filesystem>

#include "platform/com/Bstr.h"
#include "platform/com/Registry.h"
#include "platform/com/TypeInfo.h"
#include "platform/fs/FileSystem.h"
#include "platform/vcl/AppPaths.h"

namespace fs = std::filesystem;

namespace nvcli {

namespace {

std::string Clean(const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::path(dir), ec);
    std::string s = ec ? dir : p.string();
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

}  // namespace

const std::vector<ServerLibrary>& ServerLibraries() {
    static const std::vector<ServerLibrary> libs = {
        {"libnorvane.so", "Norvane.TNorvane"},
        {"libbrackwell.so", "Brackwell.StorageManager"},
    };
    return libs;
}

std::string LibDir() { return Clean(vcl::ExecutableDir() + "../lib"); }

std::string DataDir() {
    for (const char* rel : {"../data", "../share/norvane"}) {
        std::string d = vcl::ExecutableDir() + rel;
        if (nvfs::IsDirectory(d)) return Clean(d);
    }
    return {};
}

bool CallServerExport(const std::string& libraryPath, const char* exportName, std::string& error) {
    // Kept loaded: the registry's loader shares the handle, and objects may follow.
    void* h = ::dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = ::dlerror();
        error = "не удалось загрузить " + libraryPath + (e ? std::string(": ") + e : "");
        return false;
    }
    using Fn = com::HRESULT (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(h, exportName));
    if (!fn) {
        error = libraryPath + " не экспортирует " + exportName;
        return false;
    }
    com::HRESULT hr = fn();
    if (com::FAILED(hr)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
        error = std::string(exportName) + " в " + libraryPath + ": ошибка " + buf +
                " (реестр классов: " + com::registry::Described() + ")";
        return false;
    }
    return true;
}

namespace {

// Whether two library paths name the same file: the same inode when both exist, else the same
// path once "..", "." and links are resolved.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    if (nvfs::Exists(a) && nvfs::Exists(b)) return false;
    return fs::weakly_canonical(a, ec).string() == fs::weakly_canonical(b, ec).string();
}

}  // namespace

void EnsureRegistered(std::vector<std::string>& notes) {
    struct Library {
        std::string path;  // beside the command
        bool registered = false;
        std::string foreign;  // the other file the registry names, if it does
    };
    std::vector<Library> libs;
    bool anyForeign = false;
    for (const auto& lib : ServerLibraries()) {
        Library l;
        l.path = LibDir() + lib.file;
        if (!nvfs::IsRegularFile(l.path)) continue;  // creation will say what is missing
        if (auto clsid = com::registry::FindProgID(lib.progId)) {
            if (auto entry = com::registry::FindClass(*clsid)) {
                l.registered = true;
                if (!SameFile(entry->server, l.path)) {
                    l.foreign = entry->server;
                    anyForeign = true;
                    notes.push_back("реестр классов (" + com::registry::Path() + ") называет для " +
                                    lib.progId + " другую библиотеку: " + entry->server +
                                    "; этот запуск использует " + l.path +
                                    " (записать её в реестр: norvane register)");
                }
            }
        }
        libs.push_back(std::move(l));
    }
    // Another build's registration is not taken over silently, nor overwritten for others:
    // this process alone uses the libraries beside the command. The file is written only when
    // nothing at all was registered for a class.
    if (anyForeign) com::registry::KeepChangesInProcess();
    for (const auto& l : libs) {
        if (l.registered && l.foreign.empty()) continue;
        std::string error;
        if (!CallServerExport(l.path, "DllRegisterServer", error))
            notes.push_back("не удалось зарегистрировать: " + error);
        else if (!anyForeign)
            notes.push_back("зарегистрирован " + l.path +
                            " (реестр классов: " + com::registry::Path() + ")");
    }
}

TypeInfoSummary ReadTypeInfo(const com::LateBound& object) {
    TypeInfoSummary s;
    com::ComPtr<com::ITypeInfo> ti;
    com::Check(object.get()->GetTypeInfo(0, 0, ti.out()), "GetTypeInfo");
    com::TYPEATTR* ta = nullptr;
    com::Check(ti->GetTypeAttr(&ta), "GetTypeAttr");
    s.iid = ta->guid;
    const unsigned funcs = ta->cFuncs;
    ti->ReleaseTypeAttr(ta);
    com::Bstr name, doc;
    if (com::SUCCEEDED(
            ti->GetDocumentation(com::MEMBERID_NIL, name.out(), doc.out(), nullptr, nullptr))) {
        s.interfaceName = name.utf8();
        s.interfaceDoc = doc.utf8();
    }
    for (unsigned i = 0; i < funcs; ++i) {
        com::FUNCDESC* fd = nullptr;
        if (com::FAILED(ti->GetFuncDesc(i, &fd))) continue;
        MemberInfo* m = nullptr;
        for (auto& e : s.members)
            if (e.id == fd->memid) m = &e;
        if (!m) {
            s.members.push_back(MemberInfo{});
            m = &s.members.back();
            m->id = fd->memid;
            if (com::SUCCEEDED(
                    ti->GetDocumentation(fd->memid, name.out(), doc.out(), nullptr, nullptr))) {
                m->name = name.utf8();
                m->help = doc.utf8();
            }
        }
        if (fd->invkind == com::INVOKE_PROPERTYGET) m->get = true;
        else if (fd->invkind == com::INVOKE_PROPERTYPUT ||
                 fd->invkind == com::INVOKE_PROPERTYPUTREF)
            m->put = true;
        else m->method = true;
        if (fd->cParams > 0) {
            const com::TYPEDESC& td = fd->lprgelemdescParam[0].tdesc;
            m->type = td.vt == com::VT_PTR && td.lptdesc ? td.lptdesc->vt : td.vt;
        }
        ti->ReleaseFuncDesc(fd);
    }

    com::ComPtr<com::ITypeLib> lib;
    com::UINT index = 0;
    if (com::FAILED(ti->GetContainingTypeLib(lib.out(), &index)) || !lib) return s;
    com::TLIBATTR* la = nullptr;
    if (com::SUCCEEDED(lib->GetLibAttr(&la))) {
        s.libid = la->guid;
        s.libMajor = la->wMajorVerNum;
        s.libMinor = la->wMinorVerNum;
        lib->ReleaseTLibAttr(la);
    }
    if (com::SUCCEEDED(lib->GetDocumentation(-1, name.out(), doc.out(), nullptr, nullptr))) {
        s.libName = name.utf8();
        s.libHelp = doc.utf8();
    }
    // The events interface: the default source interface of the coclass.
    for (com::UINT t = 0; t < lib->GetTypeInfoCount(); ++t) {
        com::TYPEKIND kind;
        if (com::FAILED(lib->GetTypeInfoType(t, &kind)) || kind != com::TKIND_COCLASS) continue;
        com::ComPtr<com::ITypeInfo> co;
        if (com::FAILED(lib->GetTypeInfo(t, co.out()))) continue;
        if (com::FAILED(co->GetTypeAttr(&ta))) continue;
        const unsigned impls = ta->cImplTypes;
        co->ReleaseTypeAttr(ta);
        for (unsigned k = 0; k < impls; ++k) {
            int32_t flags = 0;
            com::HREFTYPE ref = 0;
            com::ComPtr<com::ITypeInfo> src;
            if (com::FAILED(co->GetImplTypeFlags(k, &flags)) ||
                !(flags & com::IMPLTYPEFLAG_FSOURCE) ||
                com::FAILED(co->GetRefTypeOfImplType(k, &ref)) ||
                com::FAILED(co->GetRefTypeInfo(ref, src.out())))
                continue;
            if (com::SUCCEEDED(src->GetTypeAttr(&ta))) {
                s.eventsIid = ta->guid;
                src->ReleaseTypeAttr(ta);
            }
            if (com::SUCCEEDED(src->GetDocumentation(com::MEMBERID_NIL, name.out(), doc.out(),
                                                     nullptr, nullptr))) {
                s.eventsName = name.utf8();
                s.eventsDoc = doc.utf8();
            }
        }
    }
    return s;
}

const MemberInfo* FindMember(const TypeInfoSummary& info, const std::string& name) {
    for (const auto& m : info.members)
        if (com::SameName(m.name, name)) return &m;
    return nullptr;
}

}  // namespace nvcli
