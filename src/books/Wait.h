// TfmWait: the component's wait window, shown while a long operation runs (building the
// reference-book indexes, indexing and converting KLADR, the progress of a run).
//
// It is the platform's wait window (vcl::CreateWaitWindow, the console line unless a host put
// its own window factory in place) with the component's default text. A desktop factory draws
// it as a borderless, topmost window centred on the screen with a client area of
// kClientWidth x kClientHeight pixels, one lowered panel and one line of text.
//
// What a caller may rely on:
//   - A new form holds kWaitDefaultText and is hidden.
//   - SetText keeps the text (Text() gives it back) and shows it at once when visible.
//   - ShowWait makes the form visible and has the pending window messages processed, so that
//     it is painted before the long operation starts; HideWait hides it.
//   - Destroying the form hides it: a form that lives in a scope never outlives it.
// Texts are UTF-8.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/vcl/WaitWindow.h"

namespace norvane {

inline constexpr std::string_view kWaitDefaultText = vcl::kDefaultWaitText;

class TfmWait {
public:
    static constexpr int kClientWidth = 442;
    static constexpr int kClientHeight = 44;

    TfmWait();
    ~TfmWait();
    TfmWait(const TfmWait&) = delete;
    TfmWait& operator=(const TfmWait&) = delete;

    void SetText(std::string_view text);
    std::string Text() const;
    void ShowWait();
    void HideWait();
    bool IsVisible() const;

private:
    std::unique_ptr<vcl::WaitWindow> window_;
};

}  // namespace norvane
