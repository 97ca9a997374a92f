#include "dbf/MappedFile.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dbf/Error.h"

namespace dbf {

MappedFile::MappedFile(const std::filesystem::path& path, bool writable)
    : path_(path.string()), writable_(writable) {
    int fd = ::open(path_.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        throw Error("Не удалось открыть файл " + path_ + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error("Не удалось открыть файл " + path_ + ": это не обычный файл");
    }
    size_ = static_cast<size_t>(st.st_size);
    if (size_ > 0) {
        void* p = ::mmap(nullptr, size_, writable ? PROT_READ | PROT_WRITE : PROT_READ,
                         writable ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            int err = errno;
            ::close(fd);
            throw Error("Не удалось отобразить в память файл " + path_ + ": " + std::strerror(err));
        }
        data_ = static_cast<unsigned char*>(p);
        mapping_ = p;
        mappingSize_ = size_;
    }
    ::close(fd);  // the mapping keeps the file open by itself
}

MappedFile MappedFile::Copy(const std::filesystem::path& path) {
    MappedFile m;
    m.path_ = path.string();
    int fd = ::open(m.path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw Error("Не удалось открыть файл " + m.path_ + ": " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error("Не удалось открыть файл " + m.path_ + ": это не обычный файл");
    }
    const size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) {
        ::close(fd);
        return m;
    }
    // Huge pages need 2 MB-aligned ranges: map one more huge page than needed, start at the first
    // boundary, and give back what lies outside.
    constexpr size_t kHuge = size_t(2) << 20;
    const size_t span = (size + kHuge - 1) & ~(kHuge - 1);
    void* raw = ::mmap(nullptr, span + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        const int err = errno;
        ::close(fd);
        throw Error("Не удалось выделить память для файла " + m.path_ + ": " + std::strerror(err));
    }
    auto* base = static_cast<unsigned char*>(raw);
    auto* start = reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1));
    if (start > base) ::munmap(base, static_cast<size_t>(start - base));
    const size_t tail = static_cast<size_t>((base + span + kHuge) - (start + span));
    if (tail > 0) ::munmap(start + span, tail);
    m.mapping_ = start;
    m.mappingSize_ = span;
#ifdef MADV_HUGEPAGE
    if (size >= kHuge) ::madvise(start, span, MADV_HUGEPAGE);  // advice only: 4 KB pages serve too
#endif
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, start + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : 0;
            ::close(fd);
            throw Error("Не удалось прочитать файл " + m.path_ + ": " +
                        (err ? std::strerror(err) : "файл стал короче"));  // m releases the memory
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    ::mprotect(start, span, PROT_READ);
    m.data_ = start;
    m.size_ = size;
    return m;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)),
      data_(other.data_),
      size_(other.size_),
      writable_(other.writable_),
      mapping_(other.mapping_),
      mappingSize_(other.mappingSize_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.mapping_ = nullptr;
    other.mappingSize_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        data_ = other.data_;
        size_ = other.size_;
        writable_ = other.writable_;
        mapping_ = other.mapping_;
        mappingSize_ = other.mappingSize_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.mapping_ = nullptr;
        other.mappingSize_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() { Release(); }

void MappedFile::Release() noexcept {
    if (mapping_) ::munmap(mapping_, mappingSize_);
    mapping_ = nullptr;
    mappingSize_ = 0;
    data_ = nullptr;
    size_ = 0;
}

void MappedFile::Flush() {
    if (writable_ && data_ && ::msync(data_, size_, MS_SYNC) != 0)
        throw Error("Не удалось записать изменения в файл " + path_ + ": " + std::strerror(errno));
}

}  // namespace dbf
