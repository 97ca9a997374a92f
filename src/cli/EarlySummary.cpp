#include "cli/EarlySummary.h"

#include <libxml/parser.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/fs/FileSystem.h"

namespace nvcli {

namespace {

// Every way the file of that name can be closed, replaced or changed but by a write. Writes
// (IN_MODIFY) are noticed only while the file is closed: the run writes its protocol hundreds
// of thousands of times, and a notice of each would cost it and the watcher seconds.
constexpr uint32_t kChanges =
    IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

}  // namespace

EarlySummary::EarlySummary(const std::string& path) : path_(path) {
    const std::filesystem::path p(path);
    name_ = p.filename().string();
    folder_ = p.has_parent_path() ? p.parent_path().string() : ".";
    replacementPrefix_ = nvfs::ReplacementPrefix(name_);
    notify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    stop_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (notify_ < 0 || stop_ < 0 || name_.empty())
        return;  // not watched: Take() answers nothing, and the caller reads the file itself
    watched_ = ::inotify_add_watch(notify_, folder_.c_str(), kChanges) >= 0;
    // libxml2 is made ready on this thread: its first use must not be two threads' at once.
    xmlInitParser();
    try {
        thread_ = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
    }
}

EarlySummary::~EarlySummary() {
    Take();
    if (notify_ >= 0) ::close(notify_);
    if (stop_ >= 0) ::close(stop_);
}

void EarlySummary::DrainNotices(bool& whole) {
    alignas(struct inotify_event) char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = ::read(notify_, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && errno == EINTR) continue;
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
            // An overflow loses notices, any of which may be the protocol's.
            const bool overflow = (e->mask & IN_Q_OVERFLOW) != 0;
            if (!overflow && e->len != 0 &&
                std::string_view(e->name).starts_with(replacementPrefix_)) {
                if (e->mask & IN_CREATE) ++replacing_;
                else if ((e->mask & (IN_MOVED_FROM | IN_DELETE)) && replacing_ > 0) --replacing_;
                continue;
            }
            if (!overflow && (e->len == 0 || std::strcmp(e->name, name_.c_str()) != 0)) continue;
            ++notices_;
            // Whole once closed after its writes or put in place by a rename; open again as
            // soon as anything else happens to it.
            whole = !overflow && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) != 0;
            // A write is noticed from the moment the file is whole (a reading may begin any
            // time after), and the first write after that makes every reading before it old:
            // the writes that follow need no notice of their own till it is whole again.
            if (whole != writesNoticed_ &&
                ::inotify_add_watch(notify_, folder_.c_str(), kChanges | (whole ? IN_MODIFY : 0)) >=
                    0)
                writesNoticed_ = whole;
        }
    }
}

void EarlySummary::Watch() {
    // While the run writes its protocol it keeps it open; it is read once it is closed (or
    // renamed into place) and nothing has happened to it for a while.
    // The run makes the protocol's folder when it is missing: till then the watch is tried
    // again now and then. Nothing is read before the watch is in place, so nothing it would have
    // noticed is missed.
    bool watched = watched_, whole = false;
    for (;;) {
        if (!watched) watched = ::inotify_add_watch(notify_, folder_.c_str(), kChanges) >= 0;
        struct pollfd fds[2] = {{notify_, POLLIN, 0}, {stop_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, whole || !watched ? kQuietMs : -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        if (ready > 0) {
            DrainNotices(whole);
            continue;
        }
        if (!whole || replacing_ > 0) continue;
        whole = false;
        readings_.fetch_add(1, std::memory_order_acq_rel);
        Reading r;
        r.notices = notices_;
        r.before = Stamp(path_);
        if (!r.before.exists) continue;
        std::string error;
        std::optional<ProtocolSummary> s = ReadProtocolSummary(path_, error);
        r.after = Stamp(path_);
        if (!s) continue;
        r.summary = std::move(*s);
        reading_ = std::move(r);
        hasReading_.store(true, std::memory_order_release);
    }
}

std::optional<ProtocolSummary> EarlySummary::Take() {
    if (!thread_.joinable()) return std::nullopt;
    const uint64_t one = 1;
    if (::write(stop_, &one, sizeof one) != sizeof one) {
        // An eventfd takes a write unless its counter is full, which one write never makes it.
    }
    thread_.join();
    // Every write the run made is noticed by now: it happened before the run returned.
    bool whole = false;
    DrainNotices(whole);
    if (!reading_ || reading_->notices != notices_ || !(reading_->before == reading_->after) ||
        !(reading_->after == Stamp(path_)))
        return std::nullopt;
    std::optional<ProtocolSummary> s = std::move(reading_->summary);
    reading_.reset();
    return s;
}

}  // namespace nvcli
