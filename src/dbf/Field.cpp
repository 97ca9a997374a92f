#include "dbf/Field.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dbf {

bool Field::IsNumeric(bool visualFoxPro) const {
    return type == FieldType::Numeric || type == FieldType::Float || type == FieldType::Integer ||
           type == FieldType::Currency || (visualFoxPro && type == FieldType::Double);
}

bool Field::IsMemo(bool visualFoxPro) const {
    return type == FieldType::Memo || type == FieldType::General || type == FieldType::Picture ||
           (!visualFoxPro && type == FieldType::Double);
}

std::optional<double> ParseNumber(std::string_view bytes) {
    size_t b = 0, e = bytes.size();
    // Files written by other programs pad with NULs as often as with blanks.
    while (b < e && (bytes[b] == ' ' || bytes[b] == '\0')) ++b;
    while (e > b && (bytes[e - 1] == ' ' || bytes[e - 1] == '\0')) --e;
    if (b == e) return std::nullopt;
    char buf[64];
    size_t n = e - b;
    if (n >= sizeof buf) return std::nullopt;
    size_t k = 0;
    size_t i = b;
    if (bytes[i] == '+') ++i;  // from_chars refuses a leading plus
    for (; i < e; ++i) {
        char c = bytes[i];
        if (c == ',') c = '.';
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+'))
            return std::nullopt;
        buf[k++] = c;
    }
    if (k == 0) return std::nullopt;
    double v = 0;
    auto r = std::from_chars(buf, buf + k, v);
    if (r.ec != std::errc() || r.ptr != buf + k) return std::nullopt;
    return v;
}

std::optional<bool> ParseLogical(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    switch (bytes[0]) {
        case 'T':
        case 't':
        case 'Y':
        case 'y': return true;
        case 'F':
        case 'f':
        case 'N':
        case 'n': return false;
        default: return std::nullopt;
    }
}

std::optional<int32_t> ParseInteger(std::string_view bytes) {
    if (bytes.size() < 4) return std::nullopt;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<int32_t>(u);
}

std::optional<double> ParseDouble(std::string_view bytes) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes[i]);
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

std::optional<double> ParseCurrency(std::string_view bytes) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<double>(static_cast<int64_t>(u)) / 10000.0;
}

std::string FormatFixed(double v, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 15) decimals = 15;
    char sci[64];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    if (res.ec != std::errc()) return "*";
    if (!std::isfinite(v)) return std::string(sci, res.ptr);
    // Round the decimal number the double stands for (its shortest form, "2.675" for 2.675),
    // not its binary value (2.67499999...), so that halves round away from zero for either sign
    // as xBase STR() does: 2.675 with two decimals is 2.68, -2.5 with none is -3.
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    std::string digits;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    // The first digit stands for 10^exponent; to_chars writes the exponent with its sign.
    int exponent = 0;
    if (p + 1 < res.ptr) {
        const bool minus = p[1] == '-';
        std::from_chars(p + 2, res.ptr, exponent);
        if (minus) exponent = -exponent;
    }
    // Digits that stay: those down to 10^-decimals.
    const long keep = static_cast<long>(exponent) + 1 + decimals;
    std::string kept;
    if (keep >= static_cast<long>(digits.size())) {
        kept = digits + std::string(static_cast<size_t>(keep) - digits.size(), '0');
    } else if (keep >= 0) {
        kept = digits.substr(0, static_cast<size_t>(keep));
        if (digits[static_cast<size_t>(keep)] >= '5') {
            size_t i = kept.size();
            while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
            if (i == 0) kept.insert(kept.begin(), '1');
            else ++kept[i - 1];
        }
    }
    const size_t point = static_cast<size_t>(decimals);
    if (kept.size() <= point) kept.insert(0, point + 1 - kept.size(), '0');
    std::string out;
    if (negative && kept.find_first_not_of('0') != std::string::npos) out = "-";  // no "-0.00"
    out.append(kept, 0, kept.size() - point);
    if (point > 0) {
        out += '.';
        out.append(kept, kept.size() - point, point);
    }
    return out;
}

std::string FormatShortest(double v) {
    char buf[64];
    if (v == 0) return "0";
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (res.ec != std::errc()) return "*";
    return std::string(buf, res.ptr);
}

}  // namespace dbf
