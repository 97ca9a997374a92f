#include "platform/loader/Library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <utility>

#include "platform/fs/FileSystem.h"

namespace loader {

namespace {

std::string LoaderReason() {
    const char* e = ::dlerror();
    return e ? e : "неизвестная причина";
}

}  // namespace

Library Library::Open(std::string_view fileName, std::string_view folder) {
    std::string path(fileName);
    if (!folder.empty()) {
        std::string beside(folder);
        if (beside.back() != '/') beside.push_back('/');
        beside.append(fileName);
        if (nvfs::Exists(beside)) path = beside;
    }
    void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw LoadError("Не удалось загрузить библиотеку " + std::string(fileName) + ": " +
                        LoaderReason());
    return Library(h, path);
}

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        if (handle_) ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Library::~Library() {
    if (handle_) ::dlclose(handle_);
}

void* Library::Symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::string ModuleFolder(const void* address) {
    Dl_info info{};
    if (!::dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    char real[PATH_MAX];
    std::string file = ::realpath(info.dli_fname, real) ? real : info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

}  // namespace loader
