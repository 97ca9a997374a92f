// How the long KLADR operations (building the index files, converting the tables) say how far
// they are: `what` names the table being worked on, `done` of `total` records are behind. Called
// on the caller's thread, often enough for a progress display and never for every record. An
// empty function is never called.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace kladr {

using Progress = std::function<void(std::string_view what, uint64_t done, uint64_t total)>;

}  // namespace kladr
