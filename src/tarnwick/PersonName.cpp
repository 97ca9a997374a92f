#include "tarnwick/PersonName.h"

#include "tarnwick/Utf8Text.h"

namespace tarnwick {

NameFault CheckPersonName(std::string_view name, bool citizen) {
    bool latin = false;
    for (size_t at = 0; at < name.size();) {
        const char32_t c = NextChar(name, at);
        if (IsCyrillicLetter(c) || c == U' ' || c == U'-' || c == U'.' || c == U'\'' ||
            c == U'\u2019')
            continue;
        if (IsLatinLetter(c)) {
            latin = true;
            continue;
        }
        return NameFault::Character;
    }
    return citizen && latin ? NameFault::Latin : NameFault::None;
}

}  // namespace tarnwick
