#include "kladr/NameKey.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/locale/CodePage.h"

namespace kladr {

namespace {

// One code point from UTF-8 at `i` (advanced); an invalid byte reads as itself, so that no input
// can stop the folding.
[[gnu::always_inline]] inline char32_t Next(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    char32_t cp = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
    if (extra == 0 || i + extra > s.size()) return b;
    for (int k = 0; k < extra; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return b;
        cp = (cp << 6) | (c & 0x3F);
    }
    i += extra;
    return cp;
}

// Writes the UTF-8 form of `cp` at `w` (room for four bytes) and returns the end.
[[gnu::always_inline]] inline char* Put(char* w, char32_t cp) {
    if (cp < 0x80) {
        *w++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *w++ = static_cast<char>(0xC0 | (cp >> 6));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (cp >> 12));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (cp >> 18));
        *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return w;
}

// Room for the UTF-8 form of a text of `n` code points: on the stack while it is short.
class Scratch {
public:
    explicit Scratch(size_t codePoints) {
        if (codePoints * 4 > sizeof local_) heap_.resize(codePoints * 4);
    }
    char* data() { return heap_.empty() ? local_ : heap_.data(); }

private:
    char local_[512];
    std::string heap_;
};

[[gnu::always_inline]] inline bool IsCyrillic(char32_t cp) { return cp >= 0x400 && cp <= 0x4FF; }
[[gnu::always_inline]] inline bool IsLatin(char32_t cp) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
}
[[gnu::always_inline]] inline bool IsDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Lower case, with ё read as е.
[[gnu::always_inline]] inline char32_t Lower(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
    return cp == 0x451 ? 0x435 : cp;
}

// The Cyrillic letter a Latin one stands for when typed by mistake inside a Cyrillic word.
[[gnu::always_inline]] inline char32_t CyrillicLookalike(char32_t cp) {
    switch (cp) {
        case 'A': return 0x410;
        case 'B': return 0x412;
        case 'C': return 0x421;
        case 'E': return 0x415;
        case 'H': return 0x41D;
        case 'K': return 0x41A;
        case 'M': return 0x41C;
        case 'O': return 0x41E;
        case 'P': return 0x420;
        case 'T': return 0x422;
        case 'X': return 0x425;
        case 'Y': return 0x423;
        case 'a': return 0x430;
        case 'c': return 0x441;
        case 'e': return 0x435;
        case 'k': return 0x43A;
        case 'o': return 0x43E;
        case 'p': return 0x440;
        case 'x': return 0x445;
        case 'y': return 0x443;
        default: return cp;
    }
}

// The endings an ordinal number takes ("1-я", "2-ой", "3-его"); after a number they say
// nothing of the place.
bool IsOrdinalEnding(std::string_view w) {
    static constexpr std::string_view kEndings[] = {"я",  "ая", "яя", "й",  "ый", "ий",  "ой", "е",
                                                    "ое", "ее", "ье", "ья", "го", "ого", "его"};
    for (std::string_view e : kEndings)
        if (w == e) return true;
    return false;
}

}  // namespace

namespace {

// The folds over a source of code points: `next(i)` gives the code point at position i of a text
// of `size` units and advances i. A name is folded for every lookup and every candidate checked,
// so the work is done in buffers on the stack (on the heap only for texts past kShort units).
constexpr size_t kShort = 256;

template <class Next>
std::string FoldNameOf(size_t size, Next next) {
    char32_t stackCps[kShort];
    uint32_t stackBounds[2 * kShort + 2];  // a word may be a single character
    std::vector<char32_t> heapCps;
    std::vector<uint32_t> heapBounds;
    char32_t* cps = stackCps;
    uint32_t* bounds = stackBounds;  // word i is [bounds[2i], bounds[2i+1]) of cps
    if (size > kShort) {
        heapCps.resize(size);
        heapBounds.resize(2 * size + 2);
        cps = heapCps.data();
        bounds = heapBounds.data();
    }
    // Words of letters or of digits: "1-я", "1я" and "1 я" all give "1" and "я".
    size_t n = 0, words = 0;
    int kind = 0;  // 1 letters, 2 digits
    for (size_t i = 0; i < size;) {
        const char32_t cp = next(i);
        const int k = IsDigit(cp) ? 2 : (IsLatin(cp) || IsCyrillic(cp)) ? 1 : 0;
        if (k != kind) {
            if (kind) bounds[2 * words++ + 1] = static_cast<uint32_t>(n);
            if (k) bounds[2 * words] = static_cast<uint32_t>(n);
            kind = k;
        }
        if (k) cps[n++] = cp;
    }
    if (kind) bounds[2 * words++ + 1] = static_cast<uint32_t>(n);

    Scratch scratch(n);
    char* const folded = scratch.data();
    char* w = folded;
    std::array<std::string_view, 16> stackKept;
    std::vector<std::string_view> heapKept;
    std::string_view* kept = stackKept.data();
    if (words > stackKept.size()) {
        heapKept.resize(words);
        kept = heapKept.data();
    }
    size_t nKept = 0;
    bool afterNumber = false;
    for (size_t k = 0; k < words; ++k) {
        const size_t from = bounds[2 * k], to = bounds[2 * k + 1];
        const bool number = IsDigit(cps[from]);
        if (!number && std::any_of(cps + from, cps + to, IsCyrillic))
            for (size_t j = from; j < to; ++j) cps[j] = CyrillicLookalike(cps[j]);
        char* const at = w;
        for (size_t j = from; j < to; ++j) w = Put(w, Lower(cps[j]));
        const std::string_view word(at, static_cast<size_t>(w - at));
        if (afterNumber && IsOrdinalEnding(word)) {
            w = at;
            afterNumber = false;
            continue;
        }
        afterNumber = number;
        kept[nKept++] = word;
    }
    if (nKept == 1) return std::string(kept[0]);
    std::sort(kept, kept + nKept);
    std::string out;
    out.reserve(static_cast<size_t>(w - folded) + nKept);
    for (size_t k = 0; k < nKept; ++k) {
        if (k) out += ' ';
        out += kept[k];
    }
    return out;
}

template <class Next>
std::string FoldWordOf(size_t size, Next next) {
    Scratch scratch(size);
    char* const start = scratch.data();
    char* w = start;
    bool blank = false;
    for (size_t i = 0; i < size;) {
        const char32_t cp = next(i);
        if (cp == '.') continue;
        if (cp <= ' ') {  // blanks, tabs, and the NULs that pad some stored fields
            blank = w != start;
            continue;
        }
        if (blank) *w++ = ' ';
        blank = false;
        w = Put(w, Lower(cp));
    }
    return std::string(start, static_cast<size_t>(w - start));
}

// The code points of the 8-bit code pages the tables are kept in.
const std::array<char32_t, 256>& CodePoints(nvlocale::CodePage cp) {
    auto make = [](nvlocale::CodePage page) {
        std::array<char32_t, 256> t{};
        for (int b = 0; b < 256; ++b) {
            const std::string u = nvlocale::ToUtf8(std::string(1, static_cast<char>(b)), page);
            size_t i = 0;
            t[static_cast<size_t>(b)] = u.empty() ? U'?' : Next(u, i);
        }
        return t;
    };
    static const std::array<char32_t, 256> cp866 = make(nvlocale::CodePage::Cp866);
    static const std::array<char32_t, 256> cp1251 = make(nvlocale::CodePage::Cp1251);
    return cp == nvlocale::CodePage::Cp866 ? cp866 : cp1251;
}

}  // namespace

std::string FoldName(std::string_view utf8) {
    return FoldNameOf(utf8.size(), [utf8](size_t& i) { return Next(utf8, i); });
}

namespace {

// What FoldName does to each byte of an 8-bit code page, worked out once: the byte's kind and its
// folded UTF-8 form, and for a Latin letter the form of the Cyrillic letter it looks like.
struct ByteFold {
    enum Kind : uint8_t { Other, Latin, Cyrillic, Digit };
    struct Entry {
        Kind kind = Other;
        uint8_t length = 0, lookLength = 0;
        char bytes[4] = {}, look[4] = {};
    };
    std::array<Entry, 256> of;

    explicit ByteFold(nvlocale::CodePage page) {
        const auto& cps = CodePoints(page);
        for (size_t b = 0; b < 256; ++b) {
            const char32_t cp = cps[b];
            Entry& e = of[b];
            e.kind = IsDigit(cp) ? Digit : IsCyrillic(cp) ? Cyrillic : IsLatin(cp) ? Latin : Other;
            e.length = static_cast<uint8_t>(Put(e.bytes, Lower(cp)) - e.bytes);
            e.lookLength = static_cast<uint8_t>(Put(e.look, Lower(CyrillicLookalike(cp))) - e.look);
        }
    }
    static const ByteFold& For(nvlocale::CodePage page) {
        static const ByteFold cp866(nvlocale::CodePage::Cp866);
        static const ByteFold cp1251(nvlocale::CodePage::Cp1251);
        return page == nvlocale::CodePage::Cp866 ? cp866 : cp1251;
    }
};

}  // namespace

// The fields of the tables are folded for every candidate checked: this is FoldName over the
// stored bytes, a table lookup per byte instead of a decoding.
std::string FoldName(std::string_view bytes, nvlocale::CodePage cp) {
    if (bytes.size() > kShort)
        return FoldNameOf(bytes.size(), [bytes, &cp](size_t& i) {
            return CodePoints(cp)[static_cast<unsigned char>(bytes[i++])];
        });
    const auto& fold = ByteFold::For(cp).of;
    struct Word {
        uint32_t from, to;
        bool digits, cyrillic;
    };
    std::array<Word, kShort + 1> words;  // a word may be a single byte
    size_t n = 0;
    int kind = 0;  // 1 letters, 2 digits
    for (size_t i = 0; i < bytes.size(); ++i) {
        const ByteFold::Entry& e = fold[static_cast<unsigned char>(bytes[i])];
        const int k = e.kind == ByteFold::Digit ? 2 : e.kind == ByteFold::Other ? 0 : 1;
        if (k != kind) {
            if (kind) words[n - 1].to = static_cast<uint32_t>(i);
            if (k) words[n++] = {static_cast<uint32_t>(i), 0, k == 2, false};
            kind = k;
        }
        if (e.kind == ByteFold::Cyrillic) words[n - 1].cyrillic = true;
    }
    if (kind) words[n - 1].to = static_cast<uint32_t>(bytes.size());

    char folded[kShort * 4];
    char* w = folded;
    std::array<std::string_view, 16> stackKept;
    std::vector<std::string_view> heapKept;
    std::string_view* kept = stackKept.data();
    if (n > stackKept.size()) {
        heapKept.resize(n);
        kept = heapKept.data();
    }
    size_t nKept = 0;
    bool afterNumber = false;
    for (size_t k = 0; k < n; ++k) {
        const Word& word = words[k];
        char* const at = w;
        for (size_t i = word.from; i < word.to; ++i) {
            const ByteFold::Entry& e = fold[static_cast<unsigned char>(bytes[i])];
            if (word.cyrillic && e.kind == ByteFold::Latin) {
                std::memcpy(w, e.look, e.lookLength);
                w += e.lookLength;
            } else {
                std::memcpy(w, e.bytes, e.length);
                w += e.length;
            }
        }
        const std::string_view folded_word(at, static_cast<size_t>(w - at));
        if (afterNumber && IsOrdinalEnding(folded_word)) {
            w = at;
            afterNumber = false;
            continue;
        }
        afterNumber = word.digits;
        kept[nKept++] = folded_word;
    }
    if (nKept == 1) return std::string(kept[0]);
    std::sort(kept, kept + nKept);
    std::string out;
    out.reserve(static_cast<size_t>(w - folded) + nKept);
    for (size_t k = 0; k < nKept; ++k) {
        if (k) out += ' ';
        out += kept[k];
    }
    return out;
}

std::string FoldWord(std::string_view utf8) {
    return FoldWordOf(utf8.size(), [utf8](size_t& i) { return Next(utf8, i); });
}

std::string FoldWord(std::string_view bytes, nvlocale::CodePage cp) {
    const auto& t = CodePoints(cp);
    return FoldWordOf(bytes.size(),
                      [bytes, &t](size_t& i) { return t[static_cast<unsigned char>(bytes[i++])]; });
}

std::string FoldLetters(std::string_view utf8) {
    Scratch scratch(utf8.size());
    char* const start = scratch.data();
    char* w = start;
    for (size_t i = 0; i < utf8.size();) w = Put(w, Lower(CyrillicLookalike(Next(utf8, i))));
    return std::string(start, static_cast<size_t>(w - start));
}

uint64_t KeyHash(std::string_view scope, std::string_view folded) {
    uint64_t h = 0xcbf29ce484222325ULL;
    auto mix = [&h](unsigned char c) {
        h ^= c;
        h *= 0x100000001b3ULL;
    };
    for (char c : scope) mix(static_cast<unsigned char>(c));
    mix(0x1F);
    for (char c : folded) mix(static_cast<unsigned char>(c));
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

}  // namespace kladr
