// BSTR and VARIANT runtime functions with the OLE Automation contracts.
#include <malloc.h>

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/Bstr.h"
#include "platform/com/Utf.h"
#include "platform/com/Variant.h"
#include "platform/com/com.h"

using namespace com;

namespace {

// Blocks of short BSTRs that a thread frees wait in a cache of that thread for its next
// allocation of the same size, as the system allocator of BSTRs keeps them: a late-bound call
// builds and drops several short strings, and malloc and free cost more than the rest of making
// one. A block is classed by what malloc_usable_size says it holds, so a block that a host made
// with malloc (which the conventions allow) is never handed out for more than it holds, and a
// cached block is still a malloc block that a host may free itself.
// Under AddressSanitizer every block goes back to malloc at once, so that a use after free is
// still seen.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kCacheBlocks = false;
#else
constexpr bool kCacheBlocks = true;
#endif
constexpr size_t kClassStep = 16;
constexpr size_t kClasses = 16;  // blocks of 16 to 255 usable bytes
constexpr unsigned kPerClass = 8;

struct BlockCache {
    void* head[kClasses];  // a list through the first bytes of each block
    unsigned char count[kClasses];
    bool armed;   // the owner below will drain this thread's cache
    bool closed;  // the thread is ending: blocks go straight back to malloc
};
// Trivial, so that every use is one thread-local access without an initialisation guard.
thread_local BlockCache t_blocks{};

struct BlockCacheOwner {
    bool used = false;
    ~BlockCacheOwner() {
        BlockCache& c = t_blocks;
        c.closed = true;
        for (size_t k = 0; k < kClasses; ++k)
            while (void* b = c.head[k]) {
                std::memcpy(&c.head[k], b, sizeof(void*));
                std::free(b);
            }
    }
};
thread_local BlockCacheOwner t_blocksOwner;

unsigned char* TakeBlock(size_t bytes) {
    const size_t k = (bytes + kClassStep - 1) / kClassStep;
    if (kCacheBlocks && k < kClasses) {
        BlockCache& c = t_blocks;
        if (void* b = c.head[k]) {
            std::memcpy(&c.head[k], b, sizeof(void*));
            --c.count[k];
            return static_cast<unsigned char*>(b);
        }
        // The whole class, so that the block comes back into the class it was taken for.
        bytes = k * kClassStep;
    }
    return static_cast<unsigned char*>(std::malloc(bytes));
}

void GiveBlock(void* block) {
    if (kCacheBlocks) {
        const size_t k = malloc_usable_size(block) / kClassStep;
        BlockCache& c = t_blocks;
        if (k > 0 && k < kClasses && c.count[k] < kPerClass && !c.closed) {
            if (!c.armed) {
                c.armed = true;
                t_blocksOwner.used = true;  // the first use registers the drain at thread exit
            }
            std::memcpy(block, &c.head[k], sizeof(void*));
            c.head[k] = block;
            ++c.count[k];
            return;
        }
    }
    std::free(block);
}

}  // namespace

extern "C" {

BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    // Block: 4-byte byte length, the bytes, then two NUL bytes (a NUL OLECHAR) and one spare.
    // Without psz the bytes are left for the caller to fill, as the OLE function leaves them.
    unsigned char* block = TakeBlock(sizeof(uint32_t) + len + 3);
    if (!block) return nullptr;
    uint32_t bytes = len;
    std::memcpy(block, &bytes, sizeof bytes);
    unsigned char* data = block + sizeof(uint32_t);
    if (psz) std::memcpy(data, psz, len);
    data[len] = 0;
    data[len + 1] = 0;
    data[len + 2] = 0;
    return reinterpret_cast<BSTR>(data);
}

BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    BSTR b = SysAllocStringByteLen(nullptr, cch * sizeof(OLECHAR));
    if (b && pch) std::memcpy(b, pch, cch * sizeof(OLECHAR));
    return b;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstr) {
    if (bstr) GiveBlock(reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t));
}

UINT SysStringByteLen(BSTR bstr) {
    if (!bstr) return 0;
    uint32_t bytes;
    std::memcpy(&bytes, reinterpret_cast<unsigned char*>(bstr) - sizeof(uint32_t), sizeof bytes);
    return bytes;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!(v->vt & VT_BYREF)) {
        switch (v->vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_DISPATCH:
                if (v->pdispVal) v->pdispVal->Release();
                break;
            case VT_UNKNOWN:
                if (v->punkVal) v->punkVal->Release();
                break;
            default: break;
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (dst == src) return S_OK;
    VARIANT tmp = *src;
    if (!(src->vt & VT_BYREF)) {
        switch (src->vt) {
            case VT_BSTR:
                tmp.bstrVal = src->bstrVal
                                  ? SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal))
                                  : nullptr;
                if (src->bstrVal && !tmp.bstrVal) return E_OUTOFMEMORY;
                break;
            case VT_DISPATCH:
                if (tmp.pdispVal) tmp.pdispVal->AddRef();
                break;
            case VT_UNKNOWN:
                if (tmp.punkVal) tmp.punkVal->AddRef();
                break;
            default: break;
        }
    }
    VariantClear(dst);
    *dst = tmp;
    return S_OK;
}

}  // extern "C"

namespace {

const VARIANT& Follow(const VARIANT& v) {
    const VARIANT* p = &v;
    // VT_BYREF|VT_VARIANT chains, then a typed reference is read by the caller.
    while (p->vt == (VT_BYREF | VT_VARIANT) && p->pvarVal) p = p->pvarVal;
    return *p;
}

// Reads a typed by-reference value into a plain one (no ownership taken).
VARIANT Plain(const VARIANT& v) {
    const VARIANT& f = Follow(v);
    VARIANT out;
    VariantInit(&out);
    if (!(f.vt & VT_BYREF)) return f;
    if (!f.byref) return out;
    out.vt = f.vt & ~VT_BYREF;
    switch (out.vt) {
        case VT_I2: out.iVal = *f.piVal; break;
        case VT_UI2: out.uiVal = *f.puiVal; break;
        case VT_I4: out.lVal = *f.plVal; break;
        case VT_UI4: out.ulVal = *f.pulVal; break;
        case VT_INT: out.intVal = *f.pintVal; break;
        case VT_I8: out.llVal = *f.pllVal; break;
        case VT_R4: out.fltVal = *f.pfltVal; break;
        case VT_R8: out.dblVal = *f.pdblVal; break;
        case VT_DATE: out.date = *f.pdate; break;
        case VT_BOOL: out.boolVal = *f.pboolVal; break;
        case VT_CY: out.cyVal = *f.pcyVal; break;
        case VT_ERROR: out.scode = *f.pscode; break;
        case VT_BSTR: out.bstrVal = *f.pbstrVal; break;
        case VT_DISPATCH: out.pdispVal = *f.ppdispVal; break;
        case VT_UNKNOWN: out.punkVal = *f.ppunkVal; break;
        case VT_UI1: out.bVal = *f.pbVal; break;
        default: out.vt = VT_EMPTY; break;
    }
    return out;
}

bool NumberOf(const VARIANT& p, double& d) {
    switch (p.vt) {
        case VT_I2: d = p.iVal; return true;
        case VT_UI2: d = p.uiVal; return true;
        case VT_I4: d = p.lVal; return true;
        case VT_UI4: d = p.ulVal; return true;
        case VT_INT: d = p.intVal; return true;
        case VT_UINT: d = p.uintVal; return true;
        case VT_I8: d = static_cast<double>(p.llVal); return true;
        case VT_UI8: d = static_cast<double>(p.ullVal); return true;
        case VT_UI1: d = p.bVal; return true;
        case VT_I1: d = p.cVal; return true;
        case VT_R4: d = p.fltVal; return true;
        case VT_R8: d = p.dblVal; return true;
        case VT_DATE: d = p.date; return true;
        case VT_CY: d = static_cast<double>(p.cyVal.int64) / 10000.0; return true;
        case VT_BOOL: d = p.boolVal ? -1 : 0; return true;
        case VT_EMPTY: d = 0; return true;
        default: return false;
    }
}

std::string NumberText(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
        return std::to_string(static_cast<long long>(d));
    }
    // to_chars ignores the process locale: the text form is always the C one.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 15);
    return std::string(buf, r.ptr);
}

bool SameText(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
    return true;
}

bool ParseNumber(const std::string& s, double& d) {
    // from_chars ignores the process locale, so "1.5" reads the same under Russian settings.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    if (b < e && s[b] == '+') ++b;
    if (b == e) return false;
    auto r = std::from_chars(s.data() + b, s.data() + e, d);
    return r.ec == std::errc() && r.ptr == s.data() + e;
}

}  // namespace

namespace com {

BSTR AllocBstr(std::string_view utf8) {
    // Converted straight into a block sized for one unit per byte (the most UTF-8 can need),
    // whose length is then set to what the text took: one allocation, one pass.
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(utf8.size()));
    if (!b) return nullptr;
    const size_t units = Utf8ToUtf16Into(utf8, b);
    const uint32_t bytes = static_cast<uint32_t>(units * sizeof(OLECHAR));
    std::memcpy(reinterpret_cast<unsigned char*>(b) - sizeof(uint32_t), &bytes, sizeof bytes);
    b[units] = 0;
    return b;
}

std::string BstrToUtf8(BSTR b) {
    if (!b) return {};
    return Utf16ToUtf8(std::u16string_view(b, SysStringLen(b)));
}

Variant Variant::Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
}
Variant Variant::FromI4(int32_t x) {
    Variant v;
    v.vt = VT_I4;
    v.lVal = x;
    return v;
}
Variant Variant::FromUI2(uint16_t x) {
    Variant v;
    v.vt = VT_UI2;
    v.uiVal = x;
    return v;
}
Variant Variant::FromI2(int16_t x) {
    Variant v;
    v.vt = VT_I2;
    v.iVal = x;
    return v;
}
Variant Variant::FromDouble(double x) {
    Variant v;
    v.vt = VT_R8;
    v.dblVal = x;
    return v;
}
Variant Variant::FromCurrency(int64_t t) {
    Variant v;
    v.vt = VT_CY;
    v.cyVal.int64 = t;
    return v;
}
Variant Variant::FromUtf8(std::string_view s) {
    Variant v;
    v.vt = VT_BSTR;
    v.bstrVal = AllocBstr(s);
    return v;
}
Variant Variant::FromDispatch(IDispatch* d) {
    Variant v;
    v.vt = VT_DISPATCH;
    v.pdispVal = d;
    if (d) d->AddRef();
    return v;
}

void Variant::Attach(VARIANT& v) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = v;
    VariantInit(&v);
}

const VARIANT& Variant::Deref() const { return Follow(*this); }

bool Variant::IsNull() const { return Plain(*this).vt == VT_NULL; }
bool Variant::IsEmpty() const { return Plain(*this).vt == VT_EMPTY; }
bool Variant::IsString() const { return Plain(*this).vt == VT_BSTR; }

std::string Variant::ToUtf8() const {
    VARIANT p = Plain(*this);
    if (p.vt == VT_BSTR) return BstrToUtf8(p.bstrVal);
    if (p.vt == VT_BOOL) return p.boolVal ? "True" : "False";
    if (p.vt == VT_NULL || p.vt == VT_EMPTY) return {};
    double d;
    if (NumberOf(p, d)) return NumberText(d);
    return {};
}

bool Variant::ToBool() const {
    VARIANT p = Plain(*this);
    if (p.vt == VT_BSTR) {
        std::string s = BstrToUtf8(p.bstrVal);
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s == "true" || s == "1" || s == "-1";
    }
    double d;
    return NumberOf(p, d) && d != 0;
}

int32_t Variant::ToI4() const {
    double d = ToDouble();
    if (!(d > -2147483649.0 && d < 2147483648.0)) return 0;
    return static_cast<int32_t>(std::llround(d));
}

double Variant::ToDouble() const {
    VARIANT p = Plain(*this);
    double d = 0;
    if (p.vt == VT_BSTR) {
        if (ParseNumber(BstrToUtf8(p.bstrVal), d)) return d;
        return 0;
    }
    if (NumberOf(p, d)) return d;
    return 0;
}

}  // namespace com

extern "C" HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    VARIANT p = Plain(*src);
    Variant tmp;
    HRESULT hr = VariantCopy(&tmp, &p);
    if (FAILED(hr)) return hr;
    VARIANT r = tmp.Detach();
    VariantClear(dst);
    *dst = r;
    return S_OK;
}

extern "C" HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT, VARTYPE vt) {
    if (!dst || !src) return E_INVALIDARG;
    VARIANT p = Plain(*src);
    Variant out;
    // A value that already has the type (a reference to one, for instance) is copied as it is:
    // a VARIANT_BOOL that is not -1 stays what it was, and a text keeps units that UTF-8 has
    // no form for.
    if (p.vt == vt && vt != VT_EMPTY) {
        HRESULT hr = VariantCopy(&out, &p);
        if (FAILED(hr)) return hr;
        VARIANT r = out.Detach();
        VariantClear(dst);
        *dst = r;
        return S_OK;
    }
    double d = 0;
    switch (vt) {
        case VT_BSTR: {
            if (p.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
            Variant tmp;
            VariantCopy(&tmp, &p);
            out = Variant::FromUtf8(tmp.ToUtf8());
            break;
        }
        case VT_I4:
        case VT_I2:
        case VT_UI2:
        case VT_R8:
        case VT_CY:
        case VT_BOOL: {
            if (p.vt == VT_BSTR) {
                std::string text = BstrToUtf8(p.bstrVal);
                if (vt == VT_BOOL && (SameText(text, "true") || SameText(text, "false"))) {
                    d = SameText(text, "true") ? 1 : 0;
                } else if (!ParseNumber(text, d)) {
                    return DISP_E_TYPEMISMATCH;
                }
            } else if (!NumberOf(p, d)) {
                return DISP_E_TYPEMISMATCH;
            }
            if (vt == VT_I4) {
                if (!(d > -2147483649.0 && d < 2147483648.0)) return DISP_E_OVERFLOW;
                out = Variant::FromI4(static_cast<int32_t>(std::llround(d)));
            } else if (vt == VT_I2) {
                if (!(d > -32769.0 && d < 32768.0)) return DISP_E_OVERFLOW;
                out = Variant::FromI2(static_cast<int16_t>(std::llround(d)));
            } else if (vt == VT_UI2) {
                if (!(d > -1.0 && d < 65536.0)) return DISP_E_OVERFLOW;
                out = Variant::FromUI2(static_cast<uint16_t>(std::llround(d)));
            } else if (vt == VT_R8) {
                out = Variant::FromDouble(d);
            } else if (vt == VT_CY) {
                out = Variant::FromCurrency(std::llround(d * 10000.0));
            } else {
                out = Variant::FromBool(d != 0);
            }
            break;
        }
        default: return DISP_E_BADVARTYPE;
    }
    VARIANT r = out.Detach();
    VariantClear(dst);
    *dst = r;
    return S_OK;
}
