// A full-size synthetic KLADR for the benchmarks, generated at run time and never committed: the
// five tables in the distributed layout and code page (dBase III, CP866, unmarked), with about
// as many rows as the real classifier (210,000 objects, 1,000,000 streets, 2,100,000 house
// records), names of realistic lengths built from Russian stems, the real type abbreviations,
// house lists with ranges, buildings, structures and letters, renamed, moved and gone objects,
// blank indexes and inspections taken from the level above.
//
// Alongside, a sample of addresses in the nine-component form of a certificate (tab-separated,
// UTF-8, one a line: index, region, district, city, settlement, street, house, building, flat),
// taken from the generated records: most of them correct, the rest written the ways users write
// them or wrong (index, street, house), so that the parser meets the mix a real file brings.
//
// Deterministic: the same scale and seed give the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kladrsynth {

struct Counts {
    uint64_t objects = 0, streets = 0, houses = 0, altnames = 0, addresses = 0;
};

// `scale` 1.0 is full size. `addresses` is how many addresses to write to `addressFile` ("" for
// none).
Counts Generate(const std::filesystem::path& folder, double scale, uint64_t addresses,
                const std::filesystem::path& addressFile, uint64_t seed = 20061210);

}  // namespace kladrsynth
