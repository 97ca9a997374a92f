#include "books/Wait.h"

namespace norvane {

// A new platform window already holds the default text (its factory's contract).
TfmWait::TfmWait() : window_(vcl::CreateWaitWindow()) {}

// The platform window hides itself when it is destroyed.
TfmWait::~TfmWait() = default;

void TfmWait::SetText(std::string_view text) { window_->SetText(text); }

std::string TfmWait::Text() const { return window_->Text(); }

void TfmWait::ShowWait() { window_->Show(); }

void TfmWait::HideWait() { window_->Hide(); }

bool TfmWait::IsVisible() const { return window_->IsVisible(); }

}  // namespace norvane
