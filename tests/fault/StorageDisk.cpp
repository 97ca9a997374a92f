#include "fault/StorageDisk.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

namespace nvfault {

struct StorageDisk::State {
    std::string folder;
    sqlite3_vfs vfs{};
    sqlite3_vfs* real = nullptr;
    sqlite3_io_methods methods{};
    mutable std::mutex mutex;
    std::optional<uint64_t> limit;
    uint64_t grown = 0;
    bool full = false;
    std::vector<uint64_t> points;
    std::vector<std::string> pointFiles;  // the file each point grew
};

namespace {

StorageDisk::State* g_state = nullptr;

struct File {
    sqlite3_file base;
    sqlite3_file* real;  // follows this struct in the same allocation
    const char* name;    // SQLite keeps it till the file is closed
    bool counted;
    sqlite3_int64 size;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

int Close(sqlite3_file* f) {
    sqlite3_file* r = Real(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 off) {
    return Real(f)->pMethods->xRead(Real(f), p, n, off);
}
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 off) {
    File* file = reinterpret_cast<File*>(f);
    if (file->counted) {
        std::lock_guard lock(g_state->mutex);
        const sqlite3_int64 end = off + n;
        if (end > file->size) {
            const auto growth = static_cast<uint64_t>(end - file->size);
            if (g_state->full || (g_state->limit && g_state->grown + growth > *g_state->limit)) {
                g_state->full = true;
                return SQLITE_FULL;
            }
            g_state->points.push_back(g_state->grown);
            g_state->pointFiles.emplace_back(file->name);
            g_state->grown += growth;
            file->size = end;
        }
    }
    return file->real->pMethods->xWrite(file->real, p, n, off);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    File* file = reinterpret_cast<File*>(f);
    const int rc = file->real->pMethods->xTruncate(file->real, size);
    if (rc == SQLITE_OK && file->counted) {
        std::lock_guard lock(g_state->mutex);
        if (size < file->size) file->size = size;
    }
    return rc;
}
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Real(f)->pMethods->xFileSize(Real(f), size);
}
int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
    return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Real(f)->pMethods->xShmUnmap(Real(f), deleteFlag);
}
int Fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** p) {
    return Real(f)->pMethods->xFetch(Real(f), off, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
    return Real(f)->pMethods->xUnfetch(Real(f), off, p);
}

int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* state = static_cast<StorageDisk::State*>(vfs->pAppData);
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->name = name;
    file->counted = name && std::strncmp(name, state->folder.c_str(), state->folder.size()) == 0;
    file->size = 0;
    f->pMethods = nullptr;
    const int rc = state->real->xOpen(state->real, name, file->real, flags, outFlags);
    if (file->real->pMethods == nullptr) return rc;
    if (rc == SQLITE_OK) {
        sqlite3_int64 size = 0;
        if (file->real->pMethods->xFileSize(file->real, &size) == SQLITE_OK) file->size = size;
    }
    f->pMethods = &state->methods;
    return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xDelete(real, name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xAccess(real, name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xFullPathname(real, name, n, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xDlOpen(real, name);
}
void DlError(sqlite3_vfs* vfs, int n, char* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    real->xDlError(real, n, out);
}
void (*DlSym(sqlite3_vfs* vfs, void* h, const char* sym))(void) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xDlSym(real, h, sym);
}
void DlClose(sqlite3_vfs* vfs, void* h) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    real->xDlClose(real, h);
}
int Randomness(sqlite3_vfs* vfs, int n, char* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xRandomness(real, n, out);
}
int Sleep(sqlite3_vfs* vfs, int us) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xSleep(real, us);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xCurrentTime(real, out);
}
int GetLastError(sqlite3_vfs* vfs, int n, char* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xGetLastError ? real->xGetLastError(real, n, out) : 0;
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    auto* real = static_cast<StorageDisk::State*>(vfs->pAppData)->real;
    return real->xCurrentTimeInt64(real, out);
}

}  // namespace

StorageDisk::StorageDisk(std::string folder) : state_(std::make_unique<State>()) {
    if (g_state) throw std::logic_error("one StorageDisk at a time");
    sqlite3_initialize();
    State& s = *state_;
    s.folder = std::move(folder);
    s.real = sqlite3_vfs_find(nullptr);
    if (!s.real) throw std::runtime_error("no SQLite VFS");
    s.methods = {3,
                 Close,
                 Read,
                 Write,
                 Truncate,
                 Sync,
                 FileSize,
                 Lock,
                 Unlock,
                 CheckReservedLock,
                 FileControl,
                 SectorSize,
                 DeviceCharacteristics,
                 ShmMap,
                 ShmLock,
                 ShmBarrier,
                 ShmUnmap,
                 Fetch,
                 Unfetch};
    s.vfs.iVersion = 2;
    s.vfs.szOsFile = static_cast<int>(sizeof(File)) + s.real->szOsFile;
    s.vfs.mxPathname = s.real->mxPathname;
    s.vfs.zName = "nv_storage_disk";
    s.vfs.pAppData = &s;
    s.vfs.xOpen = Open;
    s.vfs.xDelete = Delete;
    s.vfs.xAccess = Access;
    s.vfs.xFullPathname = FullPathname;
    s.vfs.xDlOpen = DlOpen;
    s.vfs.xDlError = DlError;
    s.vfs.xDlSym = DlSym;
    s.vfs.xDlClose = DlClose;
    s.vfs.xRandomness = Randomness;
    s.vfs.xSleep = Sleep;
    s.vfs.xCurrentTime = CurrentTime;
    s.vfs.xGetLastError = GetLastError;
    s.vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    g_state = &s;
    sqlite3_vfs_register(&s.vfs, 1);
}

StorageDisk::~StorageDisk() {
    sqlite3_vfs_unregister(&state_->vfs);
    // The real VFS is the default again, as it was.
    sqlite3_vfs_register(state_->real, 1);
    g_state = nullptr;
}

void StorageDisk::Reset(std::optional<uint64_t> limit) {
    std::lock_guard lock(state_->mutex);
    state_->limit = limit;
    state_->grown = 0;
    state_->full = false;
    state_->points.clear();
    state_->pointFiles.clear();
}

uint64_t StorageDisk::Grown() const {
    std::lock_guard lock(state_->mutex);
    return state_->grown;
}

bool StorageDisk::Full() const {
    std::lock_guard lock(state_->mutex);
    return state_->full;
}

std::vector<uint64_t> StorageDisk::GrowthPoints() const {
    std::lock_guard lock(state_->mutex);
    return state_->points;
}

std::vector<uint64_t> StorageDisk::GrowthPoints(std::string_view namePart) const {
    std::lock_guard lock(state_->mutex);
    std::vector<uint64_t> points;
    for (size_t i = 0; i < state_->points.size(); ++i)
        if (state_->pointFiles[i].find(namePart) != std::string::npos)
            points.push_back(state_->points[i]);
    return points;
}

}  // namespace nvfault
