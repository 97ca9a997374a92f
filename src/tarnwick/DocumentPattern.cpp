#include "tarnwick/DocumentPattern.h"

#include <cstdint>
#include <string>
#include <vector>

#include "tarnwick/Utf8Text.h"

namespace tarnwick {

namespace {

// The longest Roman number up to 399: CCCLXXXVIII.
constexpr size_t kLongestRoman = 11;

std::u32string Chars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) out.push_back(NextChar(text, at));
    return out;
}

// Consumes `one` up to `most` times (the units of one decimal place), or the subtractive pairs
// `one`+`ten` / `one`+`five`, or `five` followed by up to three `one`s.
bool Place(std::u32string_view& s, char32_t one, char32_t five, char32_t ten) {
    auto take = [&](char32_t c) {
        if (!s.empty() && s.front() == c) {
            s.remove_prefix(1);
            return true;
        }
        return false;
    };
    if (s.size() >= 2 && s[0] == one && (s[1] == ten || s[1] == five)) {
        s.remove_prefix(2);
        return true;
    }
    take(five);
    for (int i = 0; i < 3 && take(one);) ++i;
    return true;
}

class Matcher {
public:
    Matcher(std::u32string number, std::u32string pattern)
        : n_(std::move(number)),
          p_(std::move(pattern)),
          memo_((n_.size() + 1) * (p_.size() + 1), 0) {}

    bool Match(size_t i, size_t j) {
        if (j == p_.size()) return i == n_.size();
        int8_t& known = memo_[i * (p_.size() + 1) + j];
        if (known) return known > 0;
        const bool r = Step(i, j);
        known = r ? 1 : -1;
        return r;
    }

private:
    bool Step(size_t i, size_t j) {
        const char32_t p = p_[j];
        const bool more = i < n_.size();
        const char32_t c = more ? n_[i] : 0;
        switch (p) {
            case U'9': return more && IsAsciiDigit(c) && Match(i + 1, j + 1);
            case U'0': return (more && IsAsciiDigit(c) && Match(i + 1, j + 1)) || Match(i, j + 1);
            case U'S': return (more && Match(i + 1, j + 1)) || Match(i, j + 1);
            case U'\u0411':  // Б
                return more && IsCyrillicCapital(c) && Match(i + 1, j + 1);
            case U'R':
                for (size_t len = 1; len <= kLongestRoman && i + len <= n_.size(); ++len)
                    if (IsRomanNumber(std::u32string_view(n_).substr(i, len)) &&
                        Match(i + len, j + 1))
                        return true;
                return false;
            default: return more && c == p && Match(i + 1, j + 1);
        }
    }

    std::u32string n_, p_;
    std::vector<int8_t> memo_;  // 0 unknown, 1 matches, -1 does not
};

}  // namespace

bool IsRomanNumber(std::u32string_view text) {
    if (text.empty()) return false;
    std::u32string_view s = text;
    for (int i = 0; i < 3 && !s.empty() && s.front() == U'C'; ++i) s.remove_prefix(1);
    Place(s, U'X', U'L', U'C');
    Place(s, U'I', U'V', U'X');
    return s.empty();
}

bool FitsPattern(std::string_view number, std::string_view pattern) {
    std::u32string p = Chars(pattern);
    if (p.size() > kMaxPattern) return false;
    std::u32string n = Chars(number);
    // No pattern character takes more than a Roman number's length: a longer number cannot fit,
    // and the work stays within the bound the header promises.
    if (n.size() > p.size() * kLongestRoman) return false;
    Matcher m(std::move(n), std::move(p));
    return m.Match(0, 0);
}

}  // namespace tarnwick
