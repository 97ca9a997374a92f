#include "platform/msxml/ReadAhead.h"

namespace msxml::detail {

ReadAhead::ReadAhead()
    : first_(std::make_unique<EventBatch>()),
      second_(std::make_unique<EventBatch>()),
      current_(first_.get()),
      spare_(second_.get()) {}

bool ReadAhead::HandOver() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The caller may still replay the batch before this one: the reading side waits for it
    // rather than run further ahead.
    changed_.wait(lock, [&] { return Stopped() || (full_ == nullptr && spare_ != nullptr); });
    if (Stopped()) return false;
    full_ = current_;
    current_ = spare_;
    spare_ = nullptr;
    changed_.notify_all();
    lock.unlock();
    current_->Clear();
    return true;
}

void ReadAhead::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    changed_.notify_all();
}

EventBatch* ReadAhead::Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return full_ != nullptr || finished_ || Stopped(); });
    if (Stopped()) return nullptr;
    EventBatch* batch = full_;
    full_ = nullptr;
    changed_.notify_all();
    return batch;
}

void ReadAhead::GiveBack(EventBatch* batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    spare_ = batch;
    changed_.notify_all();
}

void ReadAhead::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_.store(true, std::memory_order_relaxed);
    changed_.notify_all();
}

}  // namespace msxml::detail
