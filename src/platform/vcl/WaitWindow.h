// The wait window: one line of text that tells the user a long operation is running.
//
// What a caller may rely on:
//   - A new window holds kDefaultWaitText (or the text it was created with) and is hidden.
//   - SetText keeps the text; while the window is visible the new text is shown at once.
//   - Show makes it visible and shows the current text; it also stands for "process the pending
//     window messages", which on the console has nothing to do. Show on a visible window only
//     shows a changed text again.
//   - Hide hides it; a window is hidden when it is destroyed.
//   - Text() is the last text given; IsVisible() the state.
//
// CreateWaitWindow makes the window through the factory in force: by default the console
// window, which writes to standard error: on a terminal one line rewritten in place ("\r",
// the text, clear to end of line), erased by Hide; otherwise each shown text as a plain line.
// A host or a test puts its own factory in place (SetWaitWindowFactory), for instance a
// desktop window or RecordingWaitWindow. Texts are UTF-8.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// The text a wait window shows until it is given another.
inline constexpr std::string_view kDefaultWaitText =
    "Пожалуйста, ждите ... Идет процесс индексации справочников";

class WaitWindow {
public:
    virtual ~WaitWindow() = default;
    virtual void SetText(std::string_view text) = 0;
    virtual std::string Text() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsVisible() const = 0;
};

using WaitWindowFactory = std::function<std::unique_ptr<WaitWindow>()>;

// A new wait window from the factory in force (the console window by default), holding
// kDefaultWaitText, hidden. Never returns null.
std::unique_ptr<WaitWindow> CreateWaitWindow();

// Puts `factory` in place and returns the one in force before (empty = the console window).
// An empty `factory` restores the console window.
WaitWindowFactory SetWaitWindowFactory(WaitWindowFactory factory);

// The console window on a file descriptor (standard error by default). Whether it rewrites
// one line in place is decided from isatty(fd) when it is made.
class ConsoleWaitWindow : public WaitWindow {
public:
    explicit ConsoleWaitWindow(int fd = 2);
    ~ConsoleWaitWindow() override;
    void SetText(std::string_view text) override;
    std::string Text() const override { return text_; }
    void Show() override;
    void Hide() override;
    bool IsVisible() const override { return visible_; }

private:
    void Paint();
    int fd_;
    bool terminal_;
    bool visible_ = false;
    std::string text_;
    bool painted_ = false;  // the current showing has been written
    std::string shown_;     // the text last written while visible
};

// What a RecordingWaitWindow saw, in order.
struct WaitEvent {
    enum Kind { Created, Text, Show, Hide, Destroyed } kind;
    std::string text;  // the window's text at that moment
    bool operator==(const WaitEvent&) const = default;
};

// Shared record of every window made by a RecordingWaitFactory.
class WaitEventLog {
public:
    void Add(WaitEvent e);
    std::vector<WaitEvent> Events() const;
    // The texts of the Show events, in order.
    std::vector<std::string> ShownTexts() const;
    void Clear();

private:
    mutable std::mutex mutex_;  // guards events_
    std::vector<WaitEvent> events_;
};

// A window that draws nothing and records what is asked of it into a shared log.
class RecordingWaitWindow : public WaitWindow {
public:
    explicit RecordingWaitWindow(std::shared_ptr<WaitEventLog> log);
    ~RecordingWaitWindow() override;
    void SetText(std::string_view text) override;
    std::string Text() const override { return text_; }
    void Show() override;
    void Hide() override;
    bool IsVisible() const override { return visible_; }

private:
    std::shared_ptr<WaitEventLog> log_;
    std::string text_;
    bool visible_ = false;
};

// Puts a factory of RecordingWaitWindow in place for its own life and restores the previous
// factory after it. log() is the record of all windows made meanwhile.
class ScopedRecordingWaitFactory {
public:
    ScopedRecordingWaitFactory();
    ~ScopedRecordingWaitFactory();
    ScopedRecordingWaitFactory(const ScopedRecordingWaitFactory&) = delete;
    ScopedRecordingWaitFactory& operator=(const ScopedRecordingWaitFactory&) = delete;
    WaitEventLog& log() { return *log_; }

private:
    std::shared_ptr<WaitEventLog> log_;
    WaitWindowFactory previous_;
};

}  // namespace vcl
