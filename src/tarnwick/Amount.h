// Money amounts as the format writes them: digits, at most one decimal separator ("," or ".",
// since a value reaches the checks with the regional separator of the machine), at most two
// decimals, at most 15 digits before them, and an optional leading minus that makes the amount
// negative. Blanks around the amount are allowed; nothing else is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

enum class AmountFault {
    None,
    Format,    // not an amount of that form
    Negative,  // an amount of that form below zero
};

struct Amount {
    AmountFault fault = AmountFault::Format;
    int64_t kopecks = 0;  // the value in hundredths, signed; set unless fault is Format
};

Amount ParseAmount(std::string_view text);

// "1234.50": whole roubles, a point and two decimals; "-" in front of a negative amount.
std::string KopecksText(int64_t kopecks);

}  // namespace tarnwick
