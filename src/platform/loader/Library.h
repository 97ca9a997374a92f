// The loader of the component's own shared libraries, as LoadLibrary and GetProcAddress serve a
// component on the platform it came from: a library that lives beside the module asking for it
// is taken from there; otherwise the system's loader looks for it along its search path.
//
// What a caller may rely on:
//   - Open takes `folder` + `fileName` when that file exists (the exact name; a file that is
//     there but cannot be loaded is an error, never silently replaced by another copy), and the
//     bare `fileName` through the loader's search path otherwise.
//   - A failure throws LoadError whose text names the library and carries the loader's reason.
//   - The library stays loaded for the life of the Library object (moved, not copied).
// Thread-safe as the system's loader is.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace loader {

class LoadError : public std::runtime_error {
public:
    explicit LoadError(const std::string& text) : std::runtime_error(text) {}
};

class Library {
public:
    static Library Open(std::string_view fileName, std::string_view folder);

    Library(Library&& other) noexcept;
    Library& operator=(Library&& other) noexcept;
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library();

    // The address of the exported symbol; nullptr when the library has none of that name.
    void* Symbol(const char* name) const;
    // The file opened (folder + name, or the bare name the loader found).
    const std::string& Path() const { return path_; }

private:
    Library(void* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    void* handle_ = nullptr;
    std::string path_;
};

// The folder, ending with "/", of the shared object or program that holds `address`; "" when
// the loader cannot tell.
std::string ModuleFolder(const void* address);

}  // namespace loader
