#include "cli/ProgressWindow.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <memory>

#include "platform/vcl/WaitWindow.h"

namespace nvcli {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<Clock::rep> g_start{Clock::now().time_since_epoch().count()};

Clock::duration Elapsed() {
    return Clock::now() - Clock::time_point(Clock::duration(g_start.load()));
}

constexpr std::string_view kCountText = "Количество обработанных справок: ";

class ProgressWindow : public vcl::WaitWindow {
public:
    ProgressWindow() : terminal_(::isatty(2) == 1) {}
    void SetText(std::string_view text) override {
        text_ = std::string(text);
        painted_ = false;
        if (inner_.IsVisible()) Paint();
    }
    std::string Text() const override { return text_; }
    void Show() override {
        if (!inner_.IsVisible()) {
            inner_.SetText(ProgressText(text_, Elapsed()));
            inner_.Show();
            lastPaint_ = Clock::now();
            painted_ = true;
            return;
        }
        // The component sets the text and then shows the window: the text is painted once.
        if (!painted_) Paint();
    }
    void Hide() override { inner_.Hide(); }
    bool IsVisible() const override { return inner_.IsVisible(); }

private:
    void Paint() {
        // A terminal is repainted ten times a second at most: one write per certificate would
        // cost more than the certificate.
        const Clock::time_point now = Clock::now();
        if (terminal_ && now - lastPaint_ < std::chrono::milliseconds(100)) return;
        lastPaint_ = now;
        painted_ = true;
        inner_.SetText(ProgressText(text_, Elapsed()));
    }
    vcl::ConsoleWaitWindow inner_;
    bool terminal_;
    std::string text_{vcl::kDefaultWaitText};
    Clock::time_point lastPaint_{};
    bool painted_ = false;  // text_ has been shown since it was set
};

}  // namespace

void InstallProgressWindow() {
    vcl::SetWaitWindowFactory([] { return std::make_unique<ProgressWindow>(); });
}

void StartProgressClock() { g_start = Clock::now().time_since_epoch().count(); }

std::string ProgressText(const std::string& text, Clock::duration elapsed) {
    if (text.rfind(kCountText, 0) != 0) return text;
    long long count = 0;
    const char* first = text.data() + kCountText.size();
    auto [end, ec] = std::from_chars(first, text.data() + text.size(), count);
    if (ec != std::errc() || end != text.data() + text.size()) return text;
    const double seconds = std::chrono::duration<double>(elapsed).count();
    const long long whole = static_cast<long long>(seconds);
    char time[32];
    if (whole >= 3600)
        std::snprintf(time, sizeof time, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else std::snprintf(time, sizeof time, "%lld:%02lld", whole / 60, whole % 60);
    std::string rate = "—";
    if (seconds >= 0.001) {
        char r[32];
        std::snprintf(r, sizeof r, "%.0f", count / seconds);
        rate = r;
    }
    return text + " (" + rate + " в секунду, прошло " + time + ")";
}

}  // namespace nvcli
