// kladr_generate: writes the full-size synthetic KLADR (KladrSynth.h) into a folder, and a sample
// of addresses taken from it.
//
//   kladr_generate FOLDER [ADDRESSES.tsv [COUNT [SCALE]]]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "KladrSynth.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kladr_generate FOLDER [ADDRESSES.tsv [COUNT [SCALE]]]\n");
        return 2;
    }
    const std::string addresses = argc > 2 ? argv[2] : "";
    const uint64_t count = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 200000;
    const double scale = argc > 4 ? std::atof(argv[4]) : 1.0;
    const auto t0 = std::chrono::steady_clock::now();
    const auto c = kladrsynth::Generate(argv[1], scale, addresses.empty() ? 0 : count, addresses);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf(
        "generated KLADR: %llu objects, %llu streets, %llu house records, %llu moves "
        "(%llu rows) and %llu addresses in %.1f s\n",
        static_cast<unsigned long long>(c.objects), static_cast<unsigned long long>(c.streets),
        static_cast<unsigned long long>(c.houses), static_cast<unsigned long long>(c.altnames),
        static_cast<unsigned long long>(c.objects + c.streets + c.houses + c.altnames),
        static_cast<unsigned long long>(c.addresses), s);
    return 0;
}
