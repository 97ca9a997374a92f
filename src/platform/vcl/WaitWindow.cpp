#include "platform/vcl/WaitWindow.h"

#include <unistd.h>

#include <cerrno>

namespace vcl {
namespace {

std::mutex g_mutex;           // guards g_factory
WaitWindowFactory g_factory;  // empty: the console window

void WriteAll(int fd, std::string_view s) {
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a closed or full console must not stop the work it reports on
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// One line of text: a line break inside would break the in-place rewrite.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

}  // namespace

std::unique_ptr<WaitWindow> CreateWaitWindow() {
    WaitWindowFactory factory;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        factory = g_factory;
    }
    if (factory) {
        if (auto w = factory()) return w;
    }
    return std::make_unique<ConsoleWaitWindow>();
}

WaitWindowFactory SetWaitWindowFactory(WaitWindowFactory factory) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WaitWindowFactory previous = std::move(g_factory);
    g_factory = std::move(factory);
    return previous;
}

// ---- console ------------------------------------------------------------------------------

ConsoleWaitWindow::ConsoleWaitWindow(int fd)
    : fd_(fd), terminal_(::isatty(fd) == 1), text_(kDefaultWaitText) {}

ConsoleWaitWindow::~ConsoleWaitWindow() { Hide(); }

void ConsoleWaitWindow::SetText(std::string_view text) {
    text_ = std::string(text);
    if (visible_) Paint();
}

void ConsoleWaitWindow::Show() {
    visible_ = true;
    Paint();
}

void ConsoleWaitWindow::Hide() {
    if (!visible_) return;
    visible_ = false;
    if (terminal_) WriteAll(fd_, "\r\x1b[K");
    painted_ = false;
}

void ConsoleWaitWindow::Paint() {
    if (painted_ && shown_ == text_) return;
    painted_ = true;
    shown_ = text_;
    std::string line = OneLine(text_);
    if (terminal_) WriteAll(fd_, "\r" + line + "\x1b[K");
    else WriteAll(fd_, line + "\n");
}

// ---- recording ----------------------------------------------------------------------------

void WaitEventLog::Add(WaitEvent e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
}

std::vector<WaitEvent> WaitEventLog::Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<std::string> WaitEventLog::ShownTexts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> texts;
    for (const WaitEvent& e : events_)
        if (e.kind == WaitEvent::Show) texts.push_back(e.text);
    return texts;
}

void WaitEventLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
}

RecordingWaitWindow::RecordingWaitWindow(std::shared_ptr<WaitEventLog> log)
    : log_(std::move(log)), text_(kDefaultWaitText) {
    log_->Add({WaitEvent::Created, text_});
}

RecordingWaitWindow::~RecordingWaitWindow() {
    visible_ = false;
    log_->Add({WaitEvent::Destroyed, text_});
}

void RecordingWaitWindow::SetText(std::string_view text) {
    text_ = std::string(text);
    log_->Add({WaitEvent::Text, text_});
}

void RecordingWaitWindow::Show() {
    visible_ = true;
    log_->Add({WaitEvent::Show, text_});
}

void RecordingWaitWindow::Hide() {
    visible_ = false;
    log_->Add({WaitEvent::Hide, text_});
}

ScopedRecordingWaitFactory::ScopedRecordingWaitFactory() : log_(std::make_shared<WaitEventLog>()) {
    std::shared_ptr<WaitEventLog> log = log_;
    previous_ = SetWaitWindowFactory([log]() -> std::unique_ptr<WaitWindow> {
        return std::make_unique<RecordingWaitWindow>(log);
    });
}

ScopedRecordingWaitFactory::~ScopedRecordingWaitFactory() {
    SetWaitWindowFactory(std::move(previous_));
}

}  // namespace vcl
