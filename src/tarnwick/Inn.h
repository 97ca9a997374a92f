// Taxpayer numbers (INN): ten digits for an organisation, twelve for an individual, the last one
// (or two) check digits computed from the others with the weights the tax service publishes.
#pragma once

#include <string_view>

namespace tarnwick {

enum class InnFault {
    None,
    Form,         // not exactly the expected number of digits
    CheckDigits,  // the right form, but a check digit does not match
};

// `digits` is 10 (an organisation) or 12 (an individual).
InnFault CheckInn(std::string_view inn, int digits);

}  // namespace tarnwick
