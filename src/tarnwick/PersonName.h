// Surnames, names and patronymics: letters, blanks, hyphens, apostrophes (' and ’) and dots.
// A citizen of Russia writes them in Cyrillic letters; anyone else in Cyrillic or Latin ones.
// An empty name passes: the certificate check asks about an absent patronymic too.
#pragma once

#include <string_view>

namespace tarnwick {

enum class NameFault {
    None,
    Character,  // a character that no name has (a digit, a symbol, a letter of another script)
    Latin,      // only allowed characters, but Latin letters in a citizen's name
};

NameFault CheckPersonName(std::string_view name, bool citizen);

}  // namespace tarnwick
