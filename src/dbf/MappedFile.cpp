#include "dbf/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dbf/Error.h"

namespace dbf {

MappedFile::MappedFile(const std::filesystem::path& path, bool writable)
    : path_(path.string()), writable_(writable) {
    int fd = ::open(path_.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw Error("Не удалось открыть файл " + path_ + ": " + std::strerror(errno));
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
    }
    ::close(fd);  // the mapping keeps the file open by itself
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : path_(std::move(other.path_)),
      data_(other.data_),
      size_(other.size_),
      writable_(other.writable_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Release();
        path_ = std::move(other.path_);
        data_ = other.data_;
        size_ = other.size_;
        writable_ = other.writable_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

MappedFile::~MappedFile() { Release(); }

void MappedFile::Release() noexcept {
    if (data_) ::munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

void MappedFile::Flush() {
    if (writable_ && data_ && ::msync(data_, size_, MS_SYNC) != 0)
        throw Error("Не удалось записать изменения в файл " + path_ + ": " + std::strerror(errno));
}

}  // namespace dbf
