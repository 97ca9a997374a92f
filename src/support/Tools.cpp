#include "support/Tools.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <type_traits>

#include "platform/com/Bstr.h"
#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/RegionalSettings.h"

namespace norvane {
namespace {

char FoldLatin(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Comma-text skipping covers codes 1-32; a NUL ends the text as it would a C string.
bool IsSkip(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

constexpr uint64_t kPow10[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

// A double rounded to four places as the decimal number it prints as, so that 0.00005 (held
// as 0.0000499999...) still rounds up, as a reader of the value expects.
int64_t DoubleToMoney(double d) {
    if (!std::isfinite(d)) return 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    if (r.ec != std::errc()) return 0;
    int64_t out = 0;
    return ParseMoney(std::string_view(buf, r.ptr - buf), ".", out) ? out : 0;
}

int64_t FloatToMoney(float f) {
    if (!std::isfinite(f)) return 0;
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, f);
    if (r.ec != std::errc()) return 0;
    int64_t out = 0;
    return ParseMoney(std::string_view(buf, r.ptr - buf), ".", out) ? out : 0;
}

// The checks read every amount of a certificate from a table: texts of a few ASCII characters.
// Those are rewritten as NormalizeDecimalSeparator would, into `to`, with no string made; the
// answer is their length, or 0 for a text that is empty, longer or not all ASCII (which then
// takes the general way).
constexpr size_t kShortMoneyText = 64;

// The separator a text may carry that the locale's does not, and what it becomes.
struct SeparatorSwap {
    char from, into;
};
SeparatorSwap SwapFor(bool comma) {
    return comma ? SeparatorSwap{'.', ','} : SeparatorSwap{',', '.'};
}

// A text of an automation string (UTF-16) or of UTF-8 alike: ASCII is the same in both.
template <class Unit>
size_t ShortAsciiMoneyText(std::basic_string_view<Unit> text, bool comma,
                           char (&to)[kShortMoneyText]) {
    const size_t n = text.size();
    if (n == 0 || n > kShortMoneyText) return 0;
    const SeparatorSwap swap = SwapFor(comma);
    for (size_t i = 0; i < n; ++i) {
        const auto unit = static_cast<std::make_unsigned_t<Unit>>(text[i]);
        if (unit >= 0x80) return 0;
        const char c = static_cast<char>(unit);
        to[i] = c == swap.from ? swap.into : c;
    }
    return n;
}

}  // namespace

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// ---- comparison and cleaning ---------------------------------------------------------------

std::string CleanText(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 32) kept += c;
    return std::string(TrimBlanks(kept));
}

bool SameLengthString(std::string_view a, std::string_view b, bool caseSensitive) {
    // Names are compared mostly with their own spelling: equal bytes are equal either way.
    if (a == b) return true;
    if (caseSensitive) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldLatin(a[i]) != FoldLatin(b[i])) return false;
    return true;
}

// ---- delimited texts -----------------------------------------------------------------------

void SplitString(std::string_view text, std::string_view separator,
                 std::vector<std::string>& target, bool trim, bool skipEmpty) {
    target.clear();
    auto add = [&](std::string_view piece) {
        if (trim) piece = TrimBlanks(piece);
        if (skipEmpty && piece.empty()) return;
        target.emplace_back(piece);
    };
    if (separator.empty()) {
        add(text);
        return;
    }
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            add(text.substr(start));
            return;
        }
        add(text.substr(start, at - start));
        start = at + separator.size();
    }
}

std::string GetPipeItem(std::string_view text, int n) {
    std::vector<std::string> items;
    SplitString(text, "|", items, true, false);
    if (n < 1 || static_cast<size_t>(n) > items.size()) return {};
    return items[n - 1];
}

std::string GetDelimitedItem(std::string_view text, char separator, int n) {
    if (n < 1) return {};
    size_t start = 0;
    for (int i = 1;; ++i) {
        size_t at = text.find(separator, start);
        if (i == n)
            return std::string(text.substr(start, at == std::string_view::npos ? at : at - start));
        if (at == std::string_view::npos) return {};
        start = at + 1;
    }
}

int CountDelimitedItems(std::string_view text, char separator) {
    int count = 1;
    for (char c : text)
        if (c == separator) ++count;
    return count;
}

std::vector<std::string> CommaItems(std::string_view text) {
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
    std::vector<std::string> items;
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && IsSkip(text[p])) ++p;
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            size_t start = p;
            while (p < n && !IsSkip(text[p]) && text[p] != ',') ++p;
            item.assign(text.substr(start, p - start));
        }
        items.push_back(std::move(item));
        while (p < n && IsSkip(text[p])) ++p;
        if (p < n && text[p] == ',') {
            if (p + 1 == n) items.emplace_back();
            ++p;
            while (p < n && IsSkip(text[p])) ++p;
        }
    }
    return items;
}

std::string GetCommaItem(std::string_view text, int n) {
    std::vector<std::string> items = CommaItems(text);
    if (n < 1 || static_cast<size_t>(n) > items.size()) return {};
    return items[n - 1];
}

int CountCommaItems(std::string_view text) { return static_cast<int>(CommaItems(text).size()); }

// ---- fixed-width texts ---------------------------------------------------------------------

std::string Spaces(int n) {
    return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

std::string FitWidth(std::string_view text, int width) {
    if (width <= 0) return {};
    size_t len = nvlocale::Utf8Length(text);
    if (len < static_cast<size_t>(width))
        return std::string(text) + Spaces(width - static_cast<int>(len));
    return std::string(text.substr(0, nvlocale::Utf8Offset(text, static_cast<size_t>(width))));
}

std::string PadLeft(std::string_view text, int width, std::string_view pad) {
    size_t len = nvlocale::Utf8Length(text);
    if (width <= 0 || len >= static_cast<size_t>(width)) return std::string(text);
    std::string out;
    size_t times = static_cast<size_t>(width) - len;
    out.reserve(times * pad.size() + text.size());
    for (size_t i = 0; i < times; ++i) out += pad;
    out += text;
    return out;
}

// ---- small texts ---------------------------------------------------------------------------

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> list) {
    for (std::string_view s : list)
        if (s == text) return true;
    return false;
}

bool IsOneOf(std::string_view text, std::span<const std::string> list) {
    for (const std::string& s : list)
        if (s == text) return true;
    return false;
}

std::string RemoveApostrophes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\'') out += c;
    return out;
}

std::string CrLfToBlank(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The text between two line breaks goes in one append.
    size_t plain = 0;
    for (size_t at = text.find("\r\n"); at != std::string_view::npos;
         at = text.find("\r\n", plain)) {
        out.append(text.substr(plain, at - plain));
        out += ' ';
        plain = at + 2;
    }
    out.append(text.substr(plain));
    return out;
}

std::string LocaleDecimalSeparator() { return nvlocale::DecimalSeparator(); }

std::string NormalizeDecimalSeparator(std::string_view text) {
    const SeparatorSwap swap = SwapFor(LocaleDecimalSeparator() == ",");
    std::string out(text);
    for (char& c : out)
        if (c == swap.from) c = swap.into;
    return out;
}

bool SaveTextToFile(std::string_view text, const std::string& fileName) {
    try {
        std::string bytes = nvlocale::Utf8ToCp1251(text);
        bytes += "\r\n";
        return !nvfs::ReplaceFile(fileName, bytes);
    } catch (...) {
        // A diagnostic copy only: a text that cannot be converted is not saved.
        return false;
    }
}

// ---- money ---------------------------------------------------------------------------------

bool ParseMoney(std::string_view text, std::string_view sep, int64_t& out) {
    text = TrimBlanks(text);
    size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';

    // Nearly every amount is plain: at most 14 digits, maybe the separator and at most four
    // decimals. Its value needs no rounding and fits; anything else takes the general way.
    {
        auto isDigit = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
        size_t q = p;
        uint64_t whole = 0;
        while (q < text.size() && q - p < 14 && isDigit(q))
            whole = whole * 10 + static_cast<unsigned>(text[q++] - '0');
        const size_t wholeDigits = q - p;
        uint64_t frac = 0;
        size_t fracDigits = 0;
        if (q < text.size() && !isDigit(q) && !sep.empty() &&
            text.compare(q, sep.size(), sep) == 0) {
            q += sep.size();
            while (q < text.size() && fracDigits < 4 && isDigit(q)) {
                frac = frac * 10 + static_cast<unsigned>(text[q++] - '0');
                ++fracDigits;
            }
        }
        if (q == text.size() && wholeDigits + fracDigits > 0) {
            const uint64_t value = whole * kMoneyScale + frac * kPow10[4 - fracDigits];
            out = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
            return true;
        }
    }

    // The digits stay where they are: those before the separator, then those after it.
    const size_t intFrom = p;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
    const std::string_view intDigits = text.substr(intFrom, p - intFrom);
    std::string_view fracDigits;
    if (p < text.size() && !sep.empty() && text.compare(p, sep.size(), sep) == 0) {
        p += sep.size();
        const size_t fracFrom = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') ++p;
        fracDigits = text.substr(fracFrom, p - fracFrom);
    }
    if (intDigits.empty() && fracDigits.empty()) return false;

    long exponent = 0;
    if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
        ++p;
        bool expNeg = false;
        if (p < text.size() && (text[p] == '+' || text[p] == '-')) expNeg = text[p++] == '-';
        bool expDigit = false;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
            expDigit = true;
            if (exponent < 100000) exponent = exponent * 10 + (text[p] - '0');
            ++p;
        }
        if (!expDigit) return false;
        if (expNeg) exponent = -exponent;
    }
    if (p != text.size()) return false;

    // The number is 0.<digits> x 10^pointPos, the digits being those before the separator and
    // then those after it; leading zeros only move the point.
    const size_t total = intDigits.size() + fracDigits.size();
    auto digit = [&](size_t i) {
        return i < intDigits.size() ? intDigits[i] : fracDigits[i - intDigits.size()];
    };
    long pointPos = static_cast<long>(intDigits.size()) + exponent;
    size_t lead = 0;
    while (lead < total && digit(lead) == '0') ++lead;
    if (lead == total) {
        out = 0;
        return true;
    }
    pointPos -= static_cast<long>(lead);

    // In ten-thousandths the amount is digits x 10^shift.
    const long len = static_cast<long>(total - lead);
    const long shift = pointPos + 4 - len;
    const long keep = shift < 0 ? len + shift : len;        // digits that stay before rounding
    if (keep + (shift > 0 ? shift : 0) > 19) return false;  // at least 10^19: out of range
    uint64_t value = 0;                                     // below 10^19 + 1 here, so it fits
    for (long i = 0; i < keep; ++i)
        value = value * 10 + static_cast<unsigned>(digit(lead + static_cast<size_t>(i)) - '0');
    if (shift > 0) value *= kPow10[shift];
    else if (keep >= 0 && keep < len && digit(lead + static_cast<size_t>(keep)) >= '5')
        value += 1;  // half away from zero

    const uint64_t limit =
        static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (value > limit) return false;
    out = negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
    return true;
}

std::string MoneyToText(int64_t amount, std::string_view sep) {
    const bool negative = amount < 0;
    uint64_t abs = negative ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    uint64_t whole = abs / 10000;
    int wholeDigits = 0;
    for (uint64_t w = whole; w; w /= 10) ++wholeDigits;
    // At most 15 significant digits: large amounts lose their last decimals to rounding.
    int decimals = wholeDigits == 0 ? 4 : std::max(0, std::min(4, 15 - wholeDigits));
    if (decimals < 4) {
        uint64_t unit = kPow10[4 - decimals];
        abs = (abs + unit / 2) / unit * unit;
        whole = abs / 10000;
    }
    uint64_t frac = abs % 10000;
    std::string out = negative && abs != 0 ? "-" : "";
    out += std::to_string(whole);
    if (frac != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
        std::string f(buf);
        while (!f.empty() && f.back() == '0') f.pop_back();
        out += sep;
        out += f;
    }
    return out;
}

std::string MoneyToText(int64_t amount) { return MoneyToText(amount, LocaleDecimalSeparator()); }

// ---- values --------------------------------------------------------------------------------

int64_t VarToMoney(const com::Variant& value) {
    const com::VARIANT& v = value.Deref();
    const bool ref = (v.vt & com::VT_BYREF) != 0;
    if (ref && !v.byref) return 0;
    switch (v.vt & ~com::VT_BYREF) {
        case com::VT_R8: return DoubleToMoney(ref ? *v.pdblVal : v.dblVal);
        case com::VT_R4: return FloatToMoney(ref ? *v.pfltVal : v.fltVal);
        case com::VT_CY: return (ref ? *v.pcyVal : v.cyVal).int64;
        case com::VT_BSTR: {
            const com::BSTR b = ref ? *v.pbstrVal : v.bstrVal;
            const std::string sep = LocaleDecimalSeparator();
            int64_t out = 0;
            char text[kShortMoneyText];
            const std::u16string_view units =
                b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
            if (const size_t n = ShortAsciiMoneyText(units, sep == ",", text))
                return ParseMoney(std::string_view(text, n), sep, out) ? out : 0;
            std::string s = com::BstrToUtf8(b);
            if (s.empty()) return 0;
            return ParseMoney(NormalizeDecimalSeparator(s), sep, out) ? out : 0;
        }
        default: return 0;
    }
}

int64_t TextToMoney(std::string_view text) {
    // As VarToMoney reads the automation string of the same text: a short ASCII text directly,
    // any other through the general way.
    const std::string sep = LocaleDecimalSeparator();
    int64_t out = 0;
    if (text.empty()) return 0;
    char buf[kShortMoneyText];
    if (const size_t n = ShortAsciiMoneyText(text, sep == ",", buf))
        return ParseMoney(std::string_view(buf, n), sep, out) ? out : 0;
    return ParseMoney(NormalizeDecimalSeparator(text), sep, out) ? out : 0;
}

bool AllNull(std::span<const com::Variant> values) {
    for (const com::Variant& v : values)
        if (!v.IsNull()) return false;
    return true;
}

bool AllNull(std::initializer_list<com::Variant> values) {
    return AllNull(std::span<const com::Variant>(values.begin(), values.size()));
}

bool IsBlank(const com::Variant& value) {
    if (value.IsNull()) return true;
    // An empty text is a string of no characters: no need to convert it to see that.
    const com::VARIANT& v = value.Deref();
    if (v.vt == com::VT_BSTR) return SysStringLen(v.bstrVal) == 0;
    if (v.vt == (com::VT_BSTR | com::VT_BYREF))
        return !v.pbstrVal || SysStringLen(*v.pbstrVal) == 0;
    return false;
}

}  // namespace norvane
