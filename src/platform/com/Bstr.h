// Owning wrapper of a BSTR, and UTF-8 conversions at the automation boundary.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/com.h"

namespace com {

// Makes a BSTR from UTF-8 text (the caller owns it; free with SysFreeString).
BSTR AllocBstr(std::string_view utf8);
// The text of a BSTR as UTF-8; a null BSTR is the empty string.
std::string BstrToUtf8(BSTR b);

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view utf8) : b_(AllocBstr(utf8)) {}
    explicit Bstr(const char16_t* s) : b_(SysAllocString(s)) {}
    ~Bstr() { SysFreeString(b_); }
    Bstr(const Bstr& o) : b_(o.b_ ? SysAllocStringLen(o.b_, SysStringLen(o.b_)) : nullptr) {}
    Bstr(Bstr&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
    Bstr& operator=(Bstr o) noexcept {
        std::swap(b_, o.b_);
        return *this;
    }
    // Takes ownership of an allocated BSTR.
    static Bstr Attach(BSTR b) {
        Bstr r;
        r.b_ = b;
        return r;
    }
    BSTR Detach() { return std::exchange(b_, nullptr); }
    BSTR get() const { return b_; }
    BSTR* out() {  // for out-parameters: frees what it held
        SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    UINT length() const { return SysStringLen(b_); }
    std::string utf8() const { return BstrToUtf8(b_); }

private:
    BSTR b_ = nullptr;
};

}  // namespace com
