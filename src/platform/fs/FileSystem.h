// The file system as the program changes it: whether a path exists and what it is, folders made,
// files removed, emptied, appended to, written in place, and replaced whole. Reading and mapping
// files is left to the callers; everything that creates, changes or removes goes through here, so
// that a fault test can make any such step fail as a full disk or a read-only folder would
// (SetFaultHook), and so that "write a new file, then rename it over the old" is written once.
//
// What a caller may rely on:
//   - Examine, Exists, IsDirectory and IsRegularFile follow symbolic links and never throw; a path
//     that cannot be examined counts as absent.
//   - Operations that can fail return an IoError: empty on success, otherwise the errno value and
//     the step that failed. None of them throws; the caller words the failure in its own terms.
//   - MakeDirectories makes every missing folder of a path; a path that exists as a folder is
//     success; a path, or a part of it, that exists as something else fails with ENOTDIR.
//     Remove deletes a file; a file that is not there is success.
//   - ReplaceFile and ReplacementFile write the new contents into a temporary file in the same
//     folder, flush it to disk, rename it over the target and flush the folder: after a crash the
//     target holds its old contents or its new ones, never a mix. On failure the target is
//     untouched and the temporary file is gone; only a failure to flush the folder after the
//     rename is reported with the new contents already in place.
//   - Append writes its bytes at the end in one O_APPEND stream, so lines of several writers stay
//     whole, even across processes.
// Threads: every function may be called from any thread; the fault hook is called on the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace nvfs {

// The steps a fault hook can make fail.
enum class Op { Examine, MakeDirectory, Remove, Truncate, Open, Write, Sync, Rename, Close };
const char* OpName(Op op);

struct IoError {
    int error = 0;  // errno; 0 = success
    Op op = Op::Open;
    explicit operator bool() const { return error != 0; }
    // The system's text for the error ("No space left on device").
    std::string Reason() const;
};

struct Status {
    bool exists = false;
    bool directory = false;
    bool regular = false;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    uint64_t inode = 0;
    int error = 0;  // errno when the path could not be examined
};

Status Examine(const std::string& path);
bool Exists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// The first part of the folder path `dir`, from its root down, that exists and is not a folder
// ("" when none is): no folder can be made at or below it, whatever the system's words for that.
std::string FileInTheWay(const std::string& dir);

// One folder, whose parent must exist.
IoError MakeDirectory(const std::string& path);
IoError MakeDirectories(const std::string& path);
IoError Remove(const std::string& path);
// Cuts an existing file to `size` bytes (empties it by default); a missing file is an error
// (ENOENT).
IoError Truncate(const std::string& path, uint64_t size = 0);
// Creates the file when it is missing.
IoError Append(const std::string& path, std::string_view bytes);
// Writes `bytes` at `offset`, keeping the rest of the file; creates the file when it is missing.
IoError WriteAt(const std::string& path, uint64_t offset, std::string_view bytes);
IoError ReplaceFile(const std::string& path, std::string_view bytes);

// A file kept open for appending, for a writer that adds many pieces to one file of its own:
// each Write is one write at the file's end (as Append, without opening the file again), so the
// file on disk after each Write is what Append would have left. Destroyed, it closes the file.
class AppendStream {
public:
    AppendStream() = default;
    ~AppendStream();
    AppendStream(const AppendStream&) = delete;
    AppendStream& operator=(const AppendStream&) = delete;

    // Opens `path` for appending, creating it when missing (the step Open).
    IoError Open(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends `bytes` (the step Write); the file stays open after a failure.
    IoError Write(std::string_view bytes);
    // Closes the file (the step Close); nothing when it is not open.
    IoError Close();

private:
    std::string path_;
    int fd_ = -1;
};

// What the name of every temporary file that is to replace `path` begins with (ReplacementFile),
// so that a watcher of the folder can tell that the file is being replaced.
std::string ReplacementPrefix(const std::string& path);

// A new file written piece by piece and put in place of `path` by Commit. Destroyed without a
// successful Commit, it leaves `path` as it was and removes its temporary file.
class ReplacementFile {
public:
    explicit ReplacementFile(std::string path);
    ~ReplacementFile();
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&&) = delete;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Creates the temporary file; must succeed before anything is written.
    IoError Open();
    // Appends at the end of what was written (buffered).
    IoError Write(std::string_view bytes);
    // Overwrites bytes already written, e.g. a header whose counts are known at the end.
    IoError WriteAt(uint64_t offset, std::string_view bytes);
    // Flushes, syncs, renames over the target and syncs the folder.
    IoError Commit();
    // Gives up: removes the temporary file. Also done by the destructor.
    void Abandon();

    const std::string& Path() const { return path_; }
    const std::string& TempPath() const { return temp_; }

private:
    IoError Flush();

    std::string path_;
    std::string temp_;
    int fd_ = -1;
    std::string buffer_;
};

// Tests only: `hook` is called before every step above with the step and the path; a non-zero
// result makes the step fail with that errno, as if the system had refused it. An empty hook
// removes it.
using FaultHook = std::function<int(Op op, const std::string& path)>;
void SetFaultHook(FaultHook hook);

}  // namespace nvfs
