#include "dbf/Field.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dbf {

bool Field::IsNumeric(bool visualFoxPro) const {
    return type == FieldType::Numeric || type == FieldType::Float || type == FieldType::Integer ||
           type == FieldType::Currency || (visualFoxPro && type == FieldType::Double);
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
    // Round half away from zero on the decimal value, as xBase STR() does, rather than on the
    // binary one: 2.675 with two decimals is 2.68.
    const double scale = std::pow(10.0, decimals);
    double r = std::round(v * scale * (1 + 1e-15 * (v < 0 ? -1 : 1))) / scale;
    if (r == 0) r = 0;  // no "-0.00"
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) return "*";
    return std::string(buf, res.ptr);
}

std::string FormatShortest(double v) {
    char buf[64];
    if (v == 0) return "0";
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    if (res.ec != std::errc()) return "*";
    return std::string(buf, res.ptr);
}

}  // namespace dbf
