// The summary of a run's protocol, read while the run is still committing its storage.
//
// A run finishes its protocol before it commits, and the commit of a large file takes as long as
// reading a protocol of 100,000 faulty certificates, with nothing else to do meanwhile. So the
// protocol is read on a thread of its own once the run has closed it and left it alone for a
// moment, and the reading counts only if the file was not touched at all after it began: the
// system's notices of every write, close, rename and removal of that name are counted, and the
// count and the file's stamp must be what they were when the reading began.
// A run that writes again (a failed commit adds its record) makes the command read it anew.
// While the run writes a file that is to replace the protocol (its head grew longer, and the
// protocol is written anew), the protocol is not read, however long that takes: the rename
// would make any reading of it old.
//
// Take() answers nullopt whenever it cannot vouch for a reading (nothing read yet, a write
// since, the notices overflowed, the folder could not be watched): the caller reads it then.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "cli/FileStamp.h"
#include "cli/ProtocolSummary.h"

namespace nvcli {

class EarlySummary {
public:
    // Starts watching `path` (its folder, once there is one).
    explicit EarlySummary(const std::string& path);
    ~EarlySummary();
    EarlySummary(const EarlySummary&) = delete;
    EarlySummary& operator=(const EarlySummary&) = delete;

    // After the run: the summary read early if the file is as it was read; stops watching.
    std::optional<ProtocolSummary> Take();
    // Whether a reading has been made (Take may still find it outdated), and how many were begun.
    bool HasReading() const { return hasReading_.load(std::memory_order_acquire); }
    uint64_t Readings() const { return readings_.load(std::memory_order_acquire); }

    // How long a closed protocol must be left alone before it is read.
    static constexpr int kQuietMs = 30;

private:
    void Watch();
    // Counts the pending notices of the protocol; `whole` tells whether the last of them left it
    // closed. Notes the files made to replace it, as long as one is there (replacing_).
    void DrainNotices(bool& whole);

    std::string path_;
    std::string folder_;
    std::string name_;
    std::string replacementPrefix_;  // of the names of files made to replace it
    int replacing_ = 0;              // such files made and not yet renamed or removed
    int notify_ = -1;
    bool watched_ = false;        // the folder was there to watch from the start
    bool writesNoticed_ = false;  // the watch takes writes too (IN_MODIFY)
    int stop_ = -1;
    std::thread thread_;
    // The watcher thread's own until Take() has joined it: notices of the protocol so far, and
    // what it read after how many.
    uint64_t notices_ = 0;
    struct Reading {
        uint64_t notices = 0;
        FileStamp before, after;
        ProtocolSummary summary;
    };
    std::optional<Reading> reading_;
    std::atomic<bool> hasReading_{false};
    std::atomic<uint64_t> readings_{0};
};

}  // namespace nvcli
