// The writer of a storage run: the run's statements written on a thread of their own, in the
// order they came, so that the database works while the component reads on.
//
// The storage manager hands over only statements whose writing can fail just when the run itself
// breaks (SqlBackend::IsPlainTable: our own tables, no constraints or triggers of anybody else's).
// Everything a caller must hear at once (a statement that is no accepted form, a reserved name, a
// new table or column) is settled while the caller waits (SqlBackend::PrepareInsert), and a
// statement into a table made elsewhere is written while it waits.
//
// What a caller may rely on:
//   - Statements are written one by one in the order of Push, each as SqlBackend::Insert or
//     DeleteByNumDoc would write it when called directly.
//   - Drain returns once everything pushed has been written (or dropped after a failure): it waits
//     for a batch the writer holds and writes the rest itself. Until the next Push the backend is
//     the caller's alone, so the caller may search or commit.
//   - When a statement fails, it is the run's failure (Failed): nothing queued after it is written,
//     and the manager refuses the rest of the run and does not commit it, so the storage keeps
//     none of it.
//   - Push waits while many statements are queued, so memory stays bounded whatever the file.
//   - The destructor stops the thread; what is still queued is dropped (the run is not committed).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "brackwell/CertificateKey.h"
#include "brackwell/SqlBackend.h"
#include "brackwell/SqlStatement.h"

namespace brackwell {

class WriteQueue {
public:
    // One statement to write, and the text it came as (for the failure record).
    struct Item {
        SqlStatement statement;
        std::optional<CertificateKey> certificate;  // stored with a TMP_SPR row under numDoc
        int64_t numDoc = 0;
        std::string text8;  // the statement as received in UTF-8; in UTF-16 it is statement's
        bool wide = false;  // received in UTF-16 (statement.text16())
        std::string Text() const;
    };

    struct Failure {
        std::string message;
        int32_t code = 0;
        int32_t line = 0;
        std::string callString;
    };

    explicit WriteQueue(SqlBackend& backend);
    ~WriteQueue();
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // A free item to fill (one written earlier, or a new one). From the caller's thread only.
    std::unique_ptr<Item> Take();
    void Push(std::unique_ptr<Item> item);
    void Drain();
    std::optional<Failure> Failed() const;

private:
    // Some thirty certificates of slack: enough for the writer to work in batches. Each
    // statement held costs several KB (its text twice, its values), and the writer, the queue
    // and the free items together hold up to twice this many, which the reader of a large file
    // fills whenever the writer falls behind: at 1024, some 20 MB.
    static constexpr size_t kMaxQueued = 256;
    static constexpr size_t kWakeBatch = 128;

    void Work();
    void Write(Item& item);
    // Writes a batch taken from the queue (outside the lock); the failure that stopped it.
    std::optional<Failure> WriteBatch(std::deque<std::unique_ptr<Item>>& batch);
    // Back under the lock: keeps the failure, drops the rest after one, recycles the items.
    void Settle(std::deque<std::unique_ptr<Item>>& batch, std::optional<Failure> failed);

    SqlBackend& backend_;
    // Guards queued_, free_, writing_, waiting_, stop_ and failure_; backend_ is used only by
    // whoever holds a batch (writing_), never under the lock.
    mutable std::mutex mutex_;
    std::condition_variable work_;  // the writer waits for statements
    std::condition_variable done_;  // callers wait for room or for the queue to drain
    std::deque<std::unique_ptr<Item>> queued_;
    std::vector<std::unique_ptr<Item>> free_;
    bool writing_ = false;  // the writer or a draining caller holds a batch (and the backend)
    bool waiting_ = false;  // the writer waits on work_
    bool stop_ = false;
    std::optional<Failure> failure_;
    std::atomic<bool> failed_{false};  // failure_ is set: it never goes again
    // Free items the caller took out of free_ in one go; the caller's alone (Take).
    std::vector<std::unique_ptr<Item>> stock_;
    std::thread thread_;
};

}  // namespace brackwell
