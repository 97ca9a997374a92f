#include "brackwell/WriteQueue.h"

#include <algorithm>

#include "platform/com/Utf.h"

namespace brackwell {

std::string WriteQueue::Item::Text() const {
    return wide ? com::Utf16ToUtf8(statement.text16()) : text8;
}

WriteQueue::WriteQueue(SqlBackend& backend) : backend_(backend), thread_([this] { Work(); }) {}

WriteQueue::~WriteQueue() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    work_.notify_one();
    thread_.join();
}

std::unique_ptr<WriteQueue::Item> WriteQueue::Take() {
    // The caller's own stock first: the free items are fetched under the lock all at once when
    // it runs out, rather than one lock for every statement.
    if (stock_.empty()) {
        std::lock_guard lock(mutex_);
        stock_.swap(free_);
    }
    if (!stock_.empty()) {
        auto item = std::move(stock_.back());
        stock_.pop_back();
        return item;
    }
    return std::make_unique<Item>();
}

void WriteQueue::Push(std::unique_ptr<Item> item) {
    bool wake = false;
    {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return queued_.size() < kMaxQueued; });
        if (failure_) {
            free_.push_back(std::move(item));
            return;
        }
        queued_.push_back(std::move(item));
        // A writer at work takes the whole queue when it comes back. A waiting one is woken for
        // a batch, not for every statement: a wake-up costs more than handing a statement over,
        // and Drain writes whatever is left.
        wake = waiting_ && queued_.size() == kWakeBatch;
    }
    if (wake) work_.notify_one();
}

void WriteQueue::Drain() {
    std::unique_lock lock(mutex_);
    // Let a batch the writer holds finish; what is still queued then is written here. Waking
    // the writer for it and waiting would cost two thread switches, and a caller that drains
    // often (a duplicate search before every certificate) would pay them for a handful of rows.
    done_.wait(lock, [&] { return !writing_; });
    if (queued_.empty()) return;
    std::deque<std::unique_ptr<Item>> batch;
    batch.swap(queued_);
    writing_ = true;
    lock.unlock();
    std::optional<Failure> failed = WriteBatch(batch);
    lock.lock();
    Settle(batch, std::move(failed));
}

std::optional<WriteQueue::Failure> WriteQueue::Failed() const {
    // Asked before every statement; a failure is kept for good once there is one.
    if (!failed_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard lock(mutex_);
    return failure_;
}

void WriteQueue::Write(Item& item) {
    item.statement.ConvertTexts();
    const SqlStatement& s = item.statement;
    if (s.kind() == SqlStatement::Kind::Insert)
        backend_.Insert(s, item.certificate ? &*item.certificate : nullptr, item.numDoc);
    else backend_.DeleteByNumDoc(s.table(), s.whereValue());
}

std::optional<WriteQueue::Failure> WriteQueue::WriteBatch(
    std::deque<std::unique_ptr<Item>>& batch) {
    auto failure = [&](const StorageError& e, const Item& item) {
        return Failure{e.what(), e.code(), e.line(), item.Text()};
    };
    // What the backend could only tell once the batch ended names an earlier statement than the
    // one that failed at once, if any: that is where the run broke.
    auto end = [&]() -> std::optional<Failure> {
        try {
            backend_.EndBatch();
        } catch (const BatchError& e) {
            return failure(e, *batch[std::min(e.index(), batch.size() - 1)]);
        } catch (const StorageError& e) {
            return failure(e, *batch.back());
        } catch (const std::exception& e) {
            return failure(
                StorageError(std::string("Ошибка хранилища: ") + e.what(), StorageCode::kRunBroken),
                *batch.back());
        }
        return std::nullopt;
    };
    backend_.BeginBatch();
    for (auto& item : batch) {
        std::optional<Failure> now;
        try {
            Write(*item);
        } catch (const BatchError& e) {
            // An earlier statement of the batch, found out while this one was sent.
            now = failure(e, *batch[std::min(e.index(), batch.size() - 1)]);
        } catch (const StorageError& e) {
            now = failure(e, *item);
        } catch (const std::exception& e) {
            now = failure(
                StorageError(std::string("Ошибка хранилища: ") + e.what(), StorageCode::kRunBroken),
                *item);
        }
        if (now) {
            std::optional<Failure> earlier = end();
            return earlier ? earlier : now;
        }
    }
    return end();
}

void WriteQueue::Settle(std::deque<std::unique_ptr<Item>>& batch, std::optional<Failure> failed) {
    if (failed && !failure_) {
        failure_ = std::move(failed);
        failed_.store(true, std::memory_order_release);
    }
    // After a failure nothing more is written: what came meanwhile is dropped as well.
    if (failure_) {
        for (auto& item : queued_) batch.push_back(std::move(item));
        queued_.clear();
    }
    for (auto& item : batch) {
        item->certificate.reset();
        free_.push_back(std::move(item));
    }
    batch.clear();
    writing_ = false;
    done_.notify_all();
}

void WriteQueue::Work() {
    std::deque<std::unique_ptr<Item>> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        waiting_ = true;
        work_.wait(lock, [&] { return stop_ || (!writing_ && queued_.size() >= kWakeBatch); });
        waiting_ = false;
        if (stop_) return;
        batch.swap(queued_);
        writing_ = true;
        done_.notify_all();  // room in the queue again
        lock.unlock();
        std::optional<Failure> failed = WriteBatch(batch);
        lock.lock();
        Settle(batch, std::move(failed));
    }
}

}  // namespace brackwell
