// How the component writes the names of tables and columns into its storage statements.
//
// A configuration may give a table or column any name its code page can write ("№Спр", "Сумма,
// руб." in a quoted item, a name with a blank). The storage takes plain names as they are and
// any other name in double quotes, a quote inside doubled, so a name can never end early and
// change what a statement says.
//
// What a caller may rely on:
//   - SqlName writes a plain name (a Latin or Cyrillic letter or "_", then letters, digits and
//     "_") as it is, so the statements of the bundled configuration read as they always have;
//     every other name is quoted. Characters that windows-1251 lacks become "?" first, as in
//     the rest of a statement.
//   - SqlNameFault says why a name cannot be a name in the storage at all ("" when it can): it
//     is empty, holds a control character, or is longer than kMaxSqlNameChars characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvane {

inline constexpr size_t kMaxSqlNameChars = 128;

std::string SqlName(std::string_view name);
std::string SqlNameFault(std::string_view name);

}  // namespace norvane
