#include "platform/locale/CodePage.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/com/Utf.h"

namespace nvlocale {

namespace {

// Unicode values of the bytes 0x80..0xFF; 0xFFFD marks a byte without a character.
constexpr char16_t kCp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// Byte of every BMP character in the code page; 0 where it has none (only U+0000 maps to 0).
// A flat table: statements and protocols convert every value, so a lookup must be one load.
struct Reverse {
    std::array<unsigned char, 65536> map{};
    explicit Reverse(const char16_t* high) {
        for (int c = 0; c < 0x80; ++c) map[c] = static_cast<unsigned char>(c);
        for (int i = 0; i < 128; ++i)
            if (high[i] != 0xFFFD) map[high[i]] = static_cast<unsigned char>(0x80 + i);
    }
};

const Reverse& ReverseOf(CodePage cp) {
    static const Reverse r1251(kCp1251High);
    static const Reverse r866(kCp866High);
    return cp == CodePage::Cp1251 ? r1251 : r866;
}

// UTF-8 form of every byte of the code page.
struct Forward {
    std::array<std::array<char, 4>, 256> bytes{};
    std::array<unsigned char, 256> length{};
    explicit Forward(const char16_t* high) {
        for (int b = 0; b < 256; ++b) {
            char32_t c = b < 0x80 ? static_cast<char32_t>(b) : high[b - 0x80];
            if (c < 0x80) {
                bytes[b][0] = static_cast<char>(c);
                length[b] = 1;
            } else if (c < 0x800) {
                bytes[b][0] = static_cast<char>(0xC0 | (c >> 6));
                bytes[b][1] = static_cast<char>(0x80 | (c & 0x3F));
                length[b] = 2;
            } else {
                bytes[b][0] = static_cast<char>(0xE0 | (c >> 12));
                bytes[b][1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                bytes[b][2] = static_cast<char>(0x80 | (c & 0x3F));
                length[b] = 3;
            }
        }
    }
};

const Forward& ForwardOf(CodePage cp) {
    static const Forward f1251(kCp1251High);
    static const Forward f866(kCp866High);
    return cp == CodePage::Cp1251 ? f1251 : f866;
}

// Walks UTF-8 text: ASCII goes to ascii(bytes, n) (eight bytes at a time while markup and
// indentation last), every other well-formed character to other(c, bytes, length), and every
// byte that begins none to flaw().
template <class Ascii, class Other, class Flaw>
void Walk(std::string_view utf8, Ascii ascii, Other other, Flaw flaw) {
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, utf8.data() + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                ascii(utf8.data() + i, 8);
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ascii(utf8.data() + i, 1);
            ++i;
            continue;
        }
        char32_t c;
        const size_t len = com::DecodeUtf8Inline(utf8, i, c);
        if (len == 0) {
            flaw();
            ++i;
            continue;
        }
        other(c, utf8.data() + i, len);
        i += len;
    }
}

// Walks UTF-8 text through the code page: a representable character is written as its byte
// (toBytes) or kept as its UTF-8 bytes; anything else becomes `replacement`.
std::string Filter(std::string_view utf8, CodePage cp, char replacement, bool toBytes) {
    std::string out(utf8.size(), '\0');
    char* o = out.data();
    const auto& rev = ReverseOf(cp).map;
    Walk(
        utf8,
        [&](const char* p, size_t k) {
            std::memcpy(o, p, k);
            o += k;
        },
        [&](char32_t c, const char* p, size_t len) {
            const unsigned char m = c < 0x10000 ? rev[c] : 0;
            if (!m) *o++ = replacement;
            else if (toBytes) *o++ = static_cast<char>(m);
            else
                for (size_t k = 0; k < len; ++k) *o++ = p[k];
        },
        [&] { *o++ = replacement; });
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

}  // namespace

std::string FromUtf8(std::string_view utf8, CodePage cp, char replacement) {
    return Filter(utf8, cp, replacement, true);
}

std::string KeepRepresentable(std::string_view utf8, CodePage cp, char replacement) {
    return Filter(utf8, cp, replacement, false);
}

std::u16string KeepRepresentableUtf16(std::string_view utf8, CodePage cp, char16_t replacement) {
    std::u16string out(utf8.size(), u'\0');  // one unit a byte at most
    char16_t* o = out.data();
    const auto& rev = ReverseOf(cp).map;
    Walk(
        utf8,
        [&](const char* p, size_t k) {
            for (size_t j = 0; j < k; ++j) *o++ = static_cast<unsigned char>(p[j]);
        },
        [&](char32_t c, const char*, size_t) {
            *o++ = c < 0x10000 && rev[c] ? static_cast<char16_t>(c) : replacement;
        },
        [&] { *o++ = replacement; });
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string ToUtf8(std::string_view bytes, CodePage cp) {
    std::string out(bytes.size() * 3, '\0');
    char* o = out.data();
    const Forward& f = ForwardOf(cp);
    for (char ch : bytes) {
        unsigned char b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            *o++ = ch;
            continue;
        }
        const auto& u = f.bytes[b];
        for (unsigned k = 0; k < f.length[b]; ++k) *o++ = u[k];
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
}

std::string Utf8ToCp1251(std::string_view utf8, char r) {
    return FromUtf8(utf8, CodePage::Cp1251, r);
}
std::string Cp1251ToUtf8(std::string_view b) { return ToUtf8(b, CodePage::Cp1251); }
std::string Utf8ToCp866(std::string_view utf8, char r) {
    return FromUtf8(utf8, CodePage::Cp866, r);
}
std::string Cp866ToUtf8(std::string_view b) { return ToUtf8(b, CodePage::Cp866); }

// Every byte of windows-1251 as one word: its UTF-8 bytes first in memory, their count in the
// last byte. One load per byte, and one store of four bytes.
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr unsigned ByteShift(unsigned k) { return kLittleEndian ? 8 * k : 8 * (3 - k); }

struct Packed1251 {
    std::array<uint32_t, 256> word{};
    Packed1251() {
        const Forward& f = ForwardOf(CodePage::Cp1251);
        for (int b = 0; b < 256; ++b) {
            uint32_t w = uint32_t{f.length[b]} << ByteShift(3);
            for (unsigned k = 0; k < f.length[b]; ++k)
                w |= uint32_t{static_cast<unsigned char>(f.bytes[b][k])} << ByteShift(k);
            word[b] = w;
        }
    }
    static size_t Length(uint32_t w) { return (w >> ByteShift(3)) & 0xFF; }
};

Converted DecodeCp1251(std::string_view bytes, char* out, size_t room) {
    static const Packed1251 table;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    Converted r;
    // 0x98 is the one byte without a character: the conversion stops right before it.
    size_t n = bytes.size();
    if (const void* hole = std::memchr(in, 0x98, n)) {
        n = static_cast<size_t>(static_cast<const unsigned char*>(hole) - in);
        r.undefined = true;
    }
    size_t i = 0, o = 0;
    // While four bytes of room are left for every byte still to read, no character needs a
    // check of its own: a Russian file is short runs of letters between short runs of markup,
    // so every byte takes the same few steps whatever it is.
    for (size_t sure; (sure = std::min(n - i, (room - o) / 4)) > 0;) {
        for (const size_t stop = i + sure; i < stop; ++i) {
            const uint32_t w = table.word[in[i]];
            std::memcpy(out + o, &w, 4);
            o += Packed1251::Length(w);
        }
    }
    // Less room than that: each character only if it fits whole.
    for (; i < n; ++i) {
        const uint32_t w = table.word[in[i]];
        const size_t len = Packed1251::Length(w);
        if (o + len > room) break;
        for (unsigned k = 0; k < len; ++k) out[o + k] = static_cast<char>(w >> ByteShift(k));
        o += len;
    }
    // Stopped for room before the hole: the byte is not reached yet.
    if (i < n) r.undefined = false;
    r.read = i;
    r.written = o;
    return r;
}

Converted EncodeCp1251(std::string_view utf8, char* out, size_t room) {
    const auto& rev = ReverseOf(CodePage::Cp1251).map;
    const size_t n = utf8.size();
    Converted r;
    size_t i = 0, o = 0;
    while (i < n && o < room) {
        const unsigned char b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            out[o++] = static_cast<char>(b);
            ++i;
            continue;
        }
        char32_t c;
        const size_t len = com::DecodeUtf8(utf8, i, c);
        if (len == 0) {
            // A lead byte whose sequence the input cuts short waits for the rest.
            const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            bool cut = need > 1 && i + need > n;
            for (size_t k = i + 1; cut && k < n; ++k)
                cut = (static_cast<unsigned char>(utf8[k]) & 0xC0) == 0x80;
            r.undefined = !cut;
            break;
        }
        const unsigned char m = c < 0x10000 ? rev[c] : 0;
        if (!m) {
            r.undefined = true;
            break;
        }
        out[o++] = static_cast<char>(m);
        i += len;
    }
    r.read = i;
    r.written = o;
    return r;
}

bool IsValidUtf8(std::string_view bytes) {
    // Statements are checked whole before they are taken apart: ASCII runs go eight bytes at
    // a time and two-byte sequences (Cyrillic) directly.
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        if (i + 8 <= n) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) {
            if (i + 1 >= n || (p[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
            continue;
        }
        char32_t c;
        size_t len = com::DecodeUtf8(bytes, i, c);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

size_t Utf8Length(std::string_view s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size(); ++n) {
        char32_t c;
        size_t len = com::DecodeUtf8(s, i, c);
        i += len ? len : 1;
    }
    return n;
}

size_t Utf8Offset(std::string_view s, size_t chars) {
    size_t i = 0;
    for (size_t n = 0; n < chars && i < s.size(); ++n) {
        char32_t c;
        size_t len = com::DecodeUtf8(s, i, c);
        i += len ? len : 1;
    }
    return i;
}

}  // namespace nvlocale
