#include "tarnwick/Amount.h"

namespace tarnwick {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Amount ParseAmount(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    Amount a;
    bool minus = false;
    if (!text.empty() && text.front() == '-') {
        minus = true;
        text.remove_prefix(1);
    }
    int64_t whole = 0, fraction = 0;
    int wholeDigits = 0, fractionDigits = 0;
    bool separator = false;
    for (char c : text) {
        if (c == ',' || c == '.') {
            if (separator) return a;
            separator = true;
        } else if (c >= '0' && c <= '9') {
            if (separator) {
                if (++fractionDigits > 2) return a;
                fraction = fraction * 10 + (c - '0');
            } else {
                if (++wholeDigits > 15) return a;
                whole = whole * 10 + (c - '0');
            }
        } else {
            return a;
        }
    }
    if (wholeDigits == 0) return a;
    if (fractionDigits == 1) fraction *= 10;
    // At most 15 + 2 digits: the count of hundredths stays far inside 64 bits.
    a.kopecks = whole * 100 + fraction;
    if (minus) a.kopecks = -a.kopecks;
    a.fault = a.kopecks < 0 ? AmountFault::Negative : AmountFault::None;
    return a;
}

std::string KopecksText(int64_t kopecks) {
    const bool negative = kopecks < 0;
    const uint64_t v =
        negative ? 0 - static_cast<uint64_t>(kopecks) : static_cast<uint64_t>(kopecks);
    std::string cents = std::to_string(v % 100);
    if (cents.size() < 2) cents.insert(cents.begin(), '0');
    return (negative ? "-" : "") + std::to_string(v / 100) + "." + cents;
}

}  // namespace tarnwick
