#include "tarnwick/Inn.h"

namespace tarnwick {

namespace {

// (sum of digit * weight) mod 11 mod 10 over the first `count` digits.
int CheckDigit(std::string_view inn, const int* weights, int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += (inn[i] - '0') * weights[i];
    return sum % 11 % 10;
}

}  // namespace

InnFault CheckInn(std::string_view inn, int digits) {
    if (static_cast<int>(inn.size()) != digits) return InnFault::Form;
    for (char c : inn)
        if (c < '0' || c > '9') return InnFault::Form;
    static constexpr int kWeights10[] = {2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights11[] = {7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    static constexpr int kWeights12[] = {3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8};
    if (digits == 10)
        return CheckDigit(inn, kWeights10, 9) == inn[9] - '0' ? InnFault::None
                                                              : InnFault::CheckDigits;
    if (digits == 12)
        return CheckDigit(inn, kWeights11, 10) == inn[10] - '0' &&
                       CheckDigit(inn, kWeights12, 11) == inn[11] - '0'
                   ? InnFault::None
                   : InnFault::CheckDigits;
    return InnFault::Form;
}

}  // namespace tarnwick
