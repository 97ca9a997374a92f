// A whole file mapped into memory, read-only or for in-place updates. The library's tables and
// indexes read their bytes through it, so that a 400 MB classifier costs address space, not
// memory, and only the pages touched are read from disk.
// What a caller may rely on: Data() is valid for Size() bytes while the object lives (an empty
// file maps to no bytes); failures throw dbf::Error naming the file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace dbf {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const std::filesystem::path& path, bool writable);
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const unsigned char* Data() const { return data_; }
    unsigned char* MutableData() { return writable_ ? data_ : nullptr; }
    size_t Size() const { return size_; }
    bool Writable() const { return writable_; }
    // Writes changed pages back to the file (writable mappings only).
    void Flush();

private:
    void Release() noexcept;

    std::string path_;
    unsigned char* data_ = nullptr;
    size_t size_ = 0;
    bool writable_ = false;
};

}  // namespace dbf
