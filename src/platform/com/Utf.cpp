#include "platform/com/Utf.h"

#include <cstdint>
#include <cstring>

namespace com {

namespace {

// Every value and statement crosses the automation boundary through these loops, and most of
// their text is ASCII with Cyrillic words between: ASCII runs go eight bytes (four units) at a
// time, two-byte sequences (Cyrillic) take a direct path, and only the rest is decoded in full.

constexpr uint64_t kHighBits8 = 0x8080808080808080ull;
constexpr uint64_t kHighBits16 = 0xFF80FF80FF80FF80ull;

// A character that is not ASCII at s[i], written as one or two units (U+FFFD when invalid).
size_t DecodeSlow(std::string_view s, size_t i, char16_t*& o) {
    char32_t c = 0;
    const size_t len = DecodeUtf8(s, i, c);
    if (len == 0) {
        *o++ = u'\uFFFD';
        return 1;
    }
    if (c >= 0x10000) {
        c -= 0x10000;
        *o++ = static_cast<char16_t>(0xD800 + (c >> 10));
        *o++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
        *o++ = static_cast<char16_t>(c);
    }
    return len;
}

}  // namespace

size_t DecodeUtf8(std::string_view s, size_t i, char32_t& c) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        c = b;
        return 1;
    }
    size_t len;
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
        c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return len;
}

size_t Utf8ToUtf16Into(std::string_view s, char16_t* out) {
    char16_t* o = out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & kHighBits8) == 0) {
                for (size_t k = 0; k < 8; ++k) o[k] = static_cast<char16_t>(p[i + k]);
                o += 8;
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            *o++ = static_cast<char16_t>(b);
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            *o++ = static_cast<char16_t>(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
            i += 2;
        } else {
            i += DecodeSlow(s, i, o);
        }
    }
    return static_cast<size_t>(o - out);
}

std::u16string Utf8ToUtf16(std::string_view s) {
    // Sized for the worst case (one unit per byte) and trimmed.
    std::u16string out(s.size(), u'\0');
    out.resize(Utf8ToUtf16Into(s, out.data()));
    return out;
}

void AppendUtf8(std::string& out, std::u16string_view s) {
    const size_t start = out.size();
    out.resize(start + s.size() * 3);
    char* o = out.data() + start;
    const char16_t* p = s.data();
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        if (i + 4 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & kHighBits16) == 0) {
                for (size_t k = 0; k < 4; ++k) o[k] = static_cast<char>(p[i + k]);
                o += 4;
                i += 4;
                continue;
            }
        }
        char32_t c = p[i++];
        if (c < 0x80) {
            *o++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *o++ = static_cast<char>(0xC0 | (c >> 6));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i < n && p[i] >= 0xDC00 && p[i] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (p[i] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x10000) {
            *o++ = static_cast<char>(0xE0 | (c >> 12));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *o++ = static_cast<char>(0xF0 | (c >> 18));
            *o++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *o++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *o++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(o - out.data()));
}

std::string Utf16ToUtf8(std::u16string_view s) {
    std::string out;
    AppendUtf8(out, s);
    return out;
}

std::string Utf16ToUtf8(const char16_t* s) {
    if (!s) return {};
    return Utf16ToUtf8(std::u16string_view(s));
}

}  // namespace com
