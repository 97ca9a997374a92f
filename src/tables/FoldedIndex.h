// Hash lookups of names under the system's name comparison: equal when SameString says so
// without the case flag (only the Latin letters a-z fold). The hash folds the same letters, so
// names that compare equal hash alike. Lookups take a string_view and allocate nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/Tools.h"

namespace norvane::detail {

struct FoldedHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (unsigned char c : s) {
            if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
            h ^= c;
            h *= 1099511628211ull;
        }
        return static_cast<std::size_t>(h);
    }
};

struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
        return SameString(a, b, false);
    }
};

// Name -> value; the first entry for a name wins (emplace keeps it).
template <class V>
using FoldedMap = std::unordered_map<std::string, V, FoldedHash, FoldedEqual>;

}  // namespace norvane::detail
