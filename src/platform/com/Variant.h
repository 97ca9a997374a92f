// Owning VARIANT for C++ code: constructors from the values the system passes around, and
// readers that say what a value is. Layout-identical to VARIANT, so a Variant* may be passed
// wherever a VARIANT* is expected.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace com {

// The constructors, the destructor and the moves are inline: a late-bound call builds and drops
// several variants, and most of them (numbers, Booleans, references) own nothing to free.
class Variant : public VARIANT {
public:
    Variant() { MakeEmpty(); }
    ~Variant() {
        if (OwnsResource()) VariantClear(this);
    }
    Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
    Variant(const VARIANT& o) : Variant() { VariantCopy(this, &o); }
    Variant(Variant&& o) noexcept : Variant() { Swap(o); }
    Variant& operator=(const Variant& o) {
        if (this != &o) {
            Variant t(o);
            Swap(t);
        }
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept {
        Variant t(std::move(o));
        Swap(t);
        return *this;
    }

    static Variant Null();
    static Variant Empty() { return Variant(); }
    static Variant FromBool(bool b) {
        Variant v;
        v.vt = VT_BOOL;
        v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
        return v;
    }
    static Variant FromI4(int32_t v);
    static Variant FromUI2(uint16_t v);
    static Variant FromI2(int16_t v);
    static Variant FromDouble(double v);
    static Variant FromCurrency(int64_t tenThousandths);
    static Variant FromUtf8(std::string_view s);  // VT_BSTR
    static Variant FromDispatch(IDispatch* d);    // AddRefs
    // VT_BYREF|VT_VARIANT pointing at target (not owned).
    static Variant RefTo(VARIANT* target) {
        Variant v;
        v.vt = VT_BYREF | VT_VARIANT;
        v.pvarVal = target;
        return v;
    }

    void Swap(Variant& o) noexcept {
        VARIANT t = *this;
        static_cast<VARIANT&>(*this) = o;
        static_cast<VARIANT&>(o) = t;
    }
    void Clear() {
        if (OwnsResource()) VariantClear(this);
        else MakeEmpty();
    }
    // Takes over the value of v (v becomes empty).
    void Attach(VARIANT& v);
    VARIANT Detach() {
        VARIANT t = *this;
        MakeEmpty();
        return t;
    }

    // The value after following by-reference indirections.
    const VARIANT& Deref() const;

    bool IsNull() const;    // VT_NULL
    bool IsEmpty() const;   // VT_EMPTY
    bool IsString() const;  // VT_BSTR
    // Text form: strings as they are, numbers in the C locale ("1234.5"), booleans "True"/"False",
    // Null and Empty as "". Never throws.
    std::string ToUtf8() const;
    // A boolean reading: true for a non-zero number or VARIANT_BOOL; strings "true"/"1"/"-1".
    bool ToBool() const;
    int32_t ToI4() const;     // 0 when no such form
    double ToDouble() const;  // 0 when no such form

private:
    // What VariantInit does.
    void MakeEmpty() {
        std::memset(static_cast<VARIANT*>(this), 0, sizeof(VARIANT));
        vt = VT_EMPTY;
    }
    // True when VariantClear has something to free or release.
    bool OwnsResource() const { return vt == VT_BSTR || vt == VT_DISPATCH || vt == VT_UNKNOWN; }
};
static_assert(sizeof(Variant) == sizeof(VARIANT));

}  // namespace com
