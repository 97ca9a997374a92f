// The forms in which the address matcher compares names: what users write and what KLADR holds
// differ in letter case, ё and е, punctuation, the place of an ordinal number and the way it is
// written ("1-я Парковая", "Парковая 1-я", "1-ая Парковая"), and Latin letters typed for Cyrillic
// ones; none of that makes a different place.
//
// What a caller may rely on:
//   - FoldName is a pure function of the text: two names that differ only in the ways above give
//     the same key, and the key never depends on the code page the name was read from (it works
//     on UTF-8). It keeps letters and digits only, in words sorted and joined by one blank.
//   - FoldLetters folds house numbers, whose letters are always Cyrillic.
//   - FoldWord folds one type word ("Ул.", "пр-кт", "р.п.") for lookup: lower case, ё as е, dots
//     dropped; hyphens and slashes stay ("р-н", "с/с").
//   - KeyHash is stable across runs and machines (the index files store it).
//   - kFoldVersion changes whenever FoldName would give another key for some name, so that index
//     files built by an older rule are seen as stale.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/locale/CodePage.h"

namespace kladr {

inline constexpr uint32_t kFoldVersion = 1;

std::string FoldName(std::string_view utf8);
std::string FoldWord(std::string_view utf8);
// The same folds of text in an 8-bit code page (a DBF field as it is stored), read without
// making UTF-8 of it first: FoldName(bytes, cp) == FoldName(ToUtf8(bytes, cp)).
std::string FoldName(std::string_view bytes, nvlocale::CodePage cp);
std::string FoldWord(std::string_view bytes, nvlocale::CodePage cp);
// Lower case, ё as е, and each Latin letter that looks like a Cyrillic one read as that letter
// ("12A" typed with a Latin A is "12а"); every other character stays. For house numbers.
std::string FoldLetters(std::string_view utf8);

// A 64-bit hash of `scope` and `folded` (FNV-1a, finished with a mixing step).
uint64_t KeyHash(std::string_view scope, std::string_view folded);

}  // namespace kladr
