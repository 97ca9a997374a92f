#include "kladr/NameKey.h"

#include <algorithm>
#include <vector>

namespace kladr {

namespace {

// One code point from UTF-8 at `i` (advanced); an invalid byte reads as itself, so that no input
// can stop the folding.
char32_t Next(std::string_view s, size_t& i) {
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

void Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsCyrillic(char32_t cp) { return cp >= 0x400 && cp <= 0x4FF; }
bool IsLatin(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
bool IsDigit(char32_t cp) { return cp >= '0' && cp <= '9'; }

// Lower case, with ё read as е.
char32_t Lower(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;
    return cp == 0x451 ? 0x435 : cp;
}

// The Cyrillic letter a Latin one stands for when typed by mistake inside a Cyrillic word.
char32_t CyrillicLookalike(char32_t cp) {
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
bool IsOrdinalEnding(const std::string& w) {
    static const char* const kEndings[] = {"я",  "ая", "яя", "й",  "ый", "ий",  "ой", "е",
                                           "ое", "ее", "ье", "ья", "го", "ого", "его"};
    for (const char* e : kEndings)
        if (w == e) return true;
    return false;
}

}  // namespace

std::string FoldName(std::string_view utf8) {
    // Words of letters or of digits: "1-я", "1я" and "1 я" all give "1" and "я".
    std::vector<std::u32string> raw;
    std::u32string cur;
    int curKind = 0;  // 1 letters, 2 digits
    auto flush = [&] {
        if (!cur.empty()) raw.push_back(std::move(cur));
        cur.clear();
        curKind = 0;
    };
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = Next(utf8, i);
        const int kind = IsDigit(cp) ? 2 : (IsLatin(cp) || IsCyrillic(cp)) ? 1 : 0;
        if (kind != curKind) flush();
        if (kind == 0) continue;
        curKind = kind;
        cur += cp;
    }
    flush();

    std::vector<std::string> words;
    bool afterNumber = false;
    for (auto& w : raw) {
        const bool number = IsDigit(w[0]);
        if (!number && std::any_of(w.begin(), w.end(), IsCyrillic))
            for (auto& cp : w) cp = CyrillicLookalike(cp);
        std::string folded;
        for (char32_t cp : w) Append(folded, Lower(cp));
        if (afterNumber && IsOrdinalEnding(folded)) {
            afterNumber = false;
            continue;
        }
        afterNumber = number;
        words.push_back(std::move(folded));
    }
    std::sort(words.begin(), words.end());
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

std::string FoldWord(std::string_view utf8) {
    std::string out;
    bool blank = false;
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = Next(utf8, i);
        if (cp == '.') continue;
        if (cp == ' ' || cp == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        Append(out, Lower(cp));
    }
    return out;
}

std::string FoldLetters(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) Append(out, Lower(CyrillicLookalike(Next(utf8, i))));
    return out;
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
