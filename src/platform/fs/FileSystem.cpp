#include "platform/fs/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace nvfs {

namespace {

// The hook is installed by tests before they run the code under test and removed after; a mutex
// keeps a hook being replaced from being called half-destroyed.
std::mutex hookMutex;
std::shared_ptr<FaultHook> hook;  // guarded by hookMutex
std::atomic<bool> hookSet{false};

int Fault(Op op, const std::string& path) {
    if (!hookSet.load(std::memory_order_acquire)) return 0;
    std::shared_ptr<FaultHook> h;
    {
        std::lock_guard<std::mutex> lock(hookMutex);
        h = hook;
    }
    return h && *h ? (*h)(op, path) : 0;
}

IoError Fail(Op op, int error) { return IoError{error != 0 ? error : EIO, op}; }

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

IoError WriteAll(int fd, const std::string& path, std::string_view bytes, bool positioned,
                 uint64_t offset) {
    if (int e = Fault(Op::Write, path)) return Fail(Op::Write, e);
    while (!bytes.empty()) {
        const ssize_t n = positioned
                              ? ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset))
                              : ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(Op::Write, n < 0 ? errno : EIO);
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    return {};
}

IoError CloseFd(int fd, const std::string& path) {
    if (int e = Fault(Op::Close, path)) {
        ::close(fd);
        return Fail(Op::Close, e);
    }
    if (::close(fd) != 0 && errno != EINTR) return Fail(Op::Close, errno);
    return {};
}

// The rename is durable only once the folder that holds the name is on disk too.
IoError SyncFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    if (int e = Fault(Op::Sync, folder)) return Fail(Op::Sync, e);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Fail(Op::Sync, errno);
    const int r = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename has happened all the same.
    if (r != 0 && err != EINVAL && err != EROFS) return Fail(Op::Sync, err);
    return {};
}

std::atomic<unsigned> tempCounter{0};

}  // namespace

const char* OpName(Op op) {
    switch (op) {
        case Op::Examine: return "stat";
        case Op::MakeDirectory: return "mkdir";
        case Op::Remove: return "unlink";
        case Op::Truncate: return "truncate";
        case Op::Open: return "open";
        case Op::Write: return "write";
        case Op::Sync: return "fsync";
        case Op::Rename: return "rename";
        case Op::Close: return "close";
    }
    return "?";
}

std::string IoError::Reason() const { return std::strerror(error); }

Status Examine(const std::string& path) {
    Status s;
    if (path.empty()) {
        s.error = ENOENT;
        return s;
    }
    if (int e = Fault(Op::Examine, path)) {
        s.error = e;
        return s;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        s.error = errno;
        return s;
    }
    s.exists = true;
    s.directory = S_ISDIR(st.st_mode);
    s.regular = S_ISREG(st.st_mode);
    s.size = static_cast<uint64_t>(st.st_size);
    s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    s.inode = static_cast<uint64_t>(st.st_ino);
    return s;
}

bool Exists(const std::string& path) { return Examine(path).exists; }

std::string FileInTheWay(const std::string& dir) {
    std::string path = dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string part = path.substr(0, end);
        const Status st = Examine(part);
        if (!st.exists) return {};
        if (!st.directory) return part;
        if (end == std::string::npos) return {};
    }
}
bool IsDirectory(const std::string& path) { return Examine(path).directory; }
bool IsRegularFile(const std::string& path) { return Examine(path).regular; }

IoError MakeDirectory(const std::string& pathIn) {
    std::string path = pathIn;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (int e = Fault(Op::MakeDirectory, path)) return Fail(Op::MakeDirectory, e);
    if (::mkdir(path.c_str(), 0777) != 0) {
        const int err = errno;
        if (err == EEXIST) {
            // Something other than a folder holds the name: no folder can be made there or
            // below it, which is what the caller's message must say.
            const Status st = Examine(path);
            if (st.directory) return {};
            if (st.exists) return Fail(Op::MakeDirectory, ENOTDIR);
        }
        return Fail(Op::MakeDirectory, err);
    }
    return {};
}

IoError MakeDirectories(const std::string& pathIn) {
    std::string path = pathIn;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty()) return {};
    if (IsDirectory(path)) return {};
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (IoError e = MakeDirectories(path.substr(0, slash))) return e;
    // Another process may make it meanwhile: MakeDirectory accepts a folder that exists.
    return MakeDirectory(path);
}

IoError Remove(const std::string& path) {
    if (int e = Fault(Op::Remove, path)) return Fail(Op::Remove, e);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail(Op::Remove, errno);
    return {};
}

IoError Truncate(const std::string& path, uint64_t size) {
    if (int e = Fault(Op::Truncate, path)) return Fail(Op::Truncate, e);
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0) return Fail(Op::Truncate, errno);
    return {};
}

IoError Append(const std::string& path, std::string_view bytes) {
    if (int e = Fault(Op::Open, path)) return Fail(Op::Open, e);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(Op::Open, errno);
    if (IoError e = WriteAll(fd, path, bytes, false, 0)) {
        ::close(fd);
        return e;
    }
    return CloseFd(fd, path);
}

IoError WriteAt(const std::string& path, uint64_t offset, std::string_view bytes) {
    if (int e = Fault(Op::Open, path)) return Fail(Op::Open, e);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return Fail(Op::Open, errno);
    if (IoError e = WriteAll(fd, path, bytes, true, offset)) {
        ::close(fd);
        return e;
    }
    return CloseFd(fd, path);
}

IoError ReplaceFile(const std::string& path, std::string_view bytes) {
    ReplacementFile file(path);
    if (IoError e = file.Open()) return e;
    if (IoError e = file.Write(bytes)) return e;
    return file.Commit();
}

// ---- AppendStream ------------------------------------------------------------------------------

AppendStream::~AppendStream() {
    if (fd_ >= 0) ::close(fd_);
}

IoError AppendStream::Open(const std::string& path) {
    Close();
    path_ = path;
    if (int e = Fault(Op::Open, path_)) return Fail(Op::Open, e);
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd_ < 0) return Fail(Op::Open, errno);
    return {};
}

IoError AppendStream::Write(std::string_view bytes) {
    if (fd_ < 0) return Fail(Op::Write, EBADF);
    return WriteAll(fd_, path_, bytes, false, 0);
}

IoError AppendStream::Close() {
    if (fd_ < 0) return {};
    const int fd = fd_;
    fd_ = -1;
    return CloseFd(fd, path_);
}

// ---- ReplacementFile ---------------------------------------------------------------------------

namespace {
constexpr size_t kBufferSize = 256 * 1024;
}

std::string ReplacementPrefix(const std::string& path) { return path + ".part."; }

ReplacementFile::ReplacementFile(std::string path) : path_(std::move(path)) {
    // Unique per process and per file, so that two writers of one target never share a
    // temporary file; the rename decides which of them wins.
    temp_ = ReplacementPrefix(path_) + std::to_string(::getpid()) + "." +
            std::to_string(tempCounter.fetch_add(1));
}

ReplacementFile::ReplacementFile(ReplacementFile&& o) noexcept
    : path_(std::move(o.path_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      buffer_(std::move(o.buffer_)) {
    o.fd_ = -1;
}

ReplacementFile::~ReplacementFile() { Abandon(); }

void ReplacementFile::Abandon() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(temp_.c_str());
    buffer_.clear();
}

IoError ReplacementFile::Open() {
    Abandon();
    if (int e = Fault(Op::Open, temp_)) return Fail(Op::Open, e);
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return Fail(Op::Open, errno);
    buffer_.reserve(kBufferSize);
    return {};
}

IoError ReplacementFile::Flush() {
    if (buffer_.empty()) return {};
    IoError e = WriteAll(fd_, temp_, buffer_, false, 0);
    buffer_.clear();
    return e;
}

// A write that fails breaks the replacement: its temporary file goes at once, and every later
// call fails.
IoError ReplacementFile::Write(std::string_view bytes) {
    if (fd_ < 0) return Fail(Op::Write, EBADF);
    IoError e;
    if (buffer_.size() + bytes.size() > kBufferSize) {
        e = Flush();
        if (!e && bytes.size() >= kBufferSize) e = WriteAll(fd_, temp_, bytes, false, 0);
        else if (!e) buffer_.append(bytes);
    } else {
        buffer_.append(bytes);
    }
    if (e) Abandon();
    return e;
}

IoError ReplacementFile::WriteAt(uint64_t offset, std::string_view bytes) {
    if (fd_ < 0) return Fail(Op::Write, EBADF);
    IoError e = Flush();
    if (!e) e = WriteAll(fd_, temp_, bytes, true, offset);
    if (e) Abandon();
    return e;
}

IoError ReplacementFile::Commit() {
    if (fd_ < 0) return Fail(Op::Write, EBADF);
    IoError e = Flush();
    if (!e) {
        if (int f = Fault(Op::Sync, temp_)) e = Fail(Op::Sync, f);
        else if (::fsync(fd_) != 0) e = Fail(Op::Sync, errno);
    }
    if (e) {
        Abandon();
        return e;
    }
    const int fd = fd_;
    fd_ = -1;
    if (IoError c = CloseFd(fd, temp_)) {
        ::unlink(temp_.c_str());
        return c;
    }
    if (int f = Fault(Op::Rename, path_)) {
        ::unlink(temp_.c_str());
        return Fail(Op::Rename, f);
    }
    if (::rename(temp_.c_str(), path_.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp_.c_str());
        return Fail(Op::Rename, err);
    }
    return SyncFolder(path_);
}

void SetFaultHook(FaultHook h) {
    std::lock_guard<std::mutex> lock(hookMutex);
    hook = h ? std::make_shared<FaultHook>(std::move(h)) : nullptr;
    hookSet.store(hook != nullptr, std::memory_order_release);
}

}  // namespace nvfs
