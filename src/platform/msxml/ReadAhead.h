// The hand-over of recorded events between the thread that reads a document and the thread
// that called parseURL, which replays them to its handlers. Internal to the MSXML stand-in.
//
// There are two batches: the reading side fills one while the caller replays the other, so the
// reading side is at most one batch ahead of what the handlers have seen, and memory stays at two
// batches whatever the document's size.
//
// What a caller may rely on:
//   - Batches arrive in the order they were handed over, each whole.
//   - Once the caller has stopped (a handler failed), the reading side learns it at its next
//     event (Stopped) or hand-over (false) and records nothing more; what it had read past the
//     stop is never replayed.
//   - Once the reading side has finished (Finish), Next answers null when no batch is left.
// Threads: the reading side calls Current, HandOver, Stopped and Finish; the caller calls Next,
// GiveBack and Stop.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/msxml/EventBatch.h"

namespace msxml::detail {

class ReadAhead {
public:
    ReadAhead();

    // ---- the reading side ----
    EventBatch& Current() { return *current_; }
    // Hands the current batch over and takes the other one to fill, once the caller has given it
    // back (it is cleared). False when the caller has stopped.
    bool HandOver();
    bool Stopped() const { return stopped_.load(std::memory_order_relaxed); }
    // Nothing more will be handed over.
    void Finish();

    // ---- the caller ----
    // The next batch to replay, waiting for it; null when the reading side has finished and no
    // batch is left.
    EventBatch* Next();
    // Returns a batch that has been replayed.
    void GiveBack(EventBatch* batch);
    // The caller replays nothing more; the reading side is told at once.
    void Stop();

private:
    std::unique_ptr<EventBatch> first_, second_;
    EventBatch* current_;  // being filled by the reading side

    std::mutex mutex_;
    std::condition_variable changed_;
    EventBatch* full_ = nullptr;   // handed over, not yet taken
    EventBatch* spare_ = nullptr;  // given back, free to be filled
    bool finished_ = false;
    std::atomic<bool> stopped_{false};
};

}  // namespace msxml::detail
