// kladr_parse: the address parser on a full-size KLADR (made by kladr_generate, or generated here
// into a temporary folder when none is given).
//
// It prints:
//   - the time CreateIndexEx(2) takes to build the index files;
//   - the time OpenKLADR takes with the index files (best of five), beside the same open made
//     directly on kladr/, the open with the classifier's files dropped from the page cache, and
//     the open without index files, which builds the indexes in memory;
//   - addresses per second (the best of ten runs) through Brackwell.AdrParser, called late-bound
//   exactly as the address
//     check calls it (nine properties put and read back, adrparse, ADRIFNS, then the finding or
//     ADRMOD and ADRNINE), beside the matcher called directly, and the ratio;
//   - what the addresses gave (accepted, corrected, the findings by number).
//
//   kladr_parse [KLADR folder ADDRESSES.tsv] [seconds of measuring, 10] [path of libbrackwell.so]
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "KladrSynth.h"
#include "kladr/AddressMatcher.h"
#include "platform/com/Dispatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using com::Variant;

namespace {

double Since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

std::vector<kladr::Address> ReadAddresses(const fs::path& file) {
    std::vector<kladr::Address> out;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        kladr::Address a;
        std::stringstream fields(line);
        for (auto& part : a) std::getline(fields, part, '\t');
        out.push_back(a);
    }
    return out;
}

constexpr const char* kParts[] = {"ADRINDEX",  "ADRREGION", "ADRRAION", "ADRGOROD", "ADRNASP",
                                  "ADRSTREET", "ADRDOM",    "ADRKORP",  "ADRKVART"};

// What the address check asks of the parser for one address.
bool CheckAsTheComponentDoes(com::LateBound& p, const kladr::Address& a, size_t& sink) {
    for (size_t i = 0; i < a.size(); ++i) p.Put(kParts[i], Variant::FromUtf8(a[i]));
    std::string text;
    for (const char* part : kParts) text += "," + p.Call(part).ToUtf8();
    Variant mode = Variant::FromI4(0);
    const bool accepted = p.Call("adrparse", {Variant::RefTo(&mode)}).ToBool();
    sink += p.Call("ADRIFNS").ToUtf8().size() + text.size();
    if (!accepted) {
        sink += p.Call("ERRMESSAGE").ToUtf8().size() + p.Call("ERRNUMBER").ToI4() +
                p.Call("ErrType").ToUtf8().size();
    } else if (p.Call("ADRMOD").ToBool()) {
        sink += p.Call("ADRNINE").ToUtf8().size();
    }
    return accepted;
}

// Addresses per second of each of two callers, the best of ten alternating runs of `seconds` / 20
// each: on a shared machine the slower runs carry other programs' time, and alternating gives both
// callers the same chances.
template <class A, class B>
std::pair<double, double> PerSecond(double seconds, size_t n, A&& a, B&& b) {
    double bestA = 0, bestB = 0;
    size_t done = 0;
    auto run = [&](auto& one) {
        size_t here = 0;
        const auto start = Clock::now();
        const auto stop = start + std::chrono::duration<double>(seconds / 20);
        while (Clock::now() < stop) {
            for (size_t i = 0; i < 1024; ++i) one((done + i) % n);
            done += 1024;
            here += 1024;
        }
        return here / Since(start);
    };
    for (int i = 0; i < 10; ++i) {
        bestA = std::max(bestA, run(a));
        bestB = std::max(bestB, run(b));
    }
    return {bestA, bestB};
}

}  // namespace

int main(int argc, char** argv) {
    fs::path folder = argc > 2 ? fs::path(argv[1]) : fs::path();
    fs::path addressFile = argc > 2 ? fs::path(argv[2]) : fs::path();
    const double seconds = argc > 3 ? std::atof(argv[3]) : 10.0;
    const std::string library = argc > 4 ? argv[4] : NV_BRACKWELL_LIBRARY;
    const fs::path temp =
        fs::temp_directory_path() / ("nv_kladr_bench_" + std::to_string(::getpid()));
    if (folder.empty()) {
        folder = temp / "kladr";
        addressFile = temp / "addresses.tsv";
        std::printf("generating the full-size KLADR in %s...\n", folder.c_str());
        const auto t = Clock::now();
        const auto c = kladrsynth::Generate(folder, 1.0, 200000, addressFile);
        std::printf("generated %llu rows in %.1f s\n",
                    static_cast<unsigned long long>(c.objects + c.streets + c.houses + c.altnames),
                    Since(t));
    }
    fs::create_directories(temp);
    if (!std::getenv("NORVANE_REGISTRY"))
        ::setenv("NORVANE_REGISTRY", (temp / "registry").c_str(), 1);
    void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reg = h ? reinterpret_cast<com::HRESULT (*)()>(::dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != com::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", library.c_str());
        return 1;
    }
    const std::vector<kladr::Address> addresses = ReadAddresses(addressFile);
    if (addresses.empty()) {
        std::fprintf(stderr, "no addresses in %s\n", addressFile.c_str());
        return 1;
    }

    com::LateBound p = com::LateBound::Create("Brackwell.AdrParser");
    Variant path = Variant::FromUtf8(folder.string() + "/");
    p.Put("KLADRPATH", Variant::RefTo(&path));
    auto t = Clock::now();
    if (!p.Call("CreateIndexEx", {Variant::FromI4(2)}).ToBool()) {
        std::fprintf(stderr, "CreateIndexEx: %s\n", p.Call("ERRMESSAGE").ToUtf8().c_str());
        return 1;
    }
    std::printf("CreateIndexEx(2)      : %8.2f s  (index files of KLADR, STREET and DOMA)\n",
                Since(t));

    // The best of `runs` timings of f (or of what f returns, when it times itself).
    auto best = [](int runs, auto&& f) {
        double b = 1e9;
        for (int i = 0; i < runs; ++i) {
            const auto s = Clock::now();
            if constexpr (std::is_same_v<decltype(f()), double>) b = std::min(b, f());
            else f(), b = std::min(b, Since(s));
        }
        return b;
    };
    const double openLate = best(5, [&] {
        Variant flag = Variant::FromBool(false);
        if (!p.Call("OpenKLADR", {Variant::RefTo(&flag)}).ToBool())
            std::fprintf(stderr, "OpenKLADR: %s\n", p.Call("ERRMESSAGE").ToUtf8().c_str());
    });
    const double openDirect = best(5, [&] { kladr::Classifier::Open(folder, false); });
    // Cold: the classifier's files dropped from the page cache first (only they, so that nothing
    // else on the machine is disturbed).
    const double openCold = best(3, [&] {
        for (const auto& e : fs::directory_iterator(folder)) {
            const int fd = ::open(e.path().c_str(), O_RDONLY);
            if (fd < 0) continue;
            ::fdatasync(fd);
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        const auto s = Clock::now();
        Variant flag = Variant::FromBool(false);
        p.Call("OpenKLADR", {Variant::RefTo(&flag)});
        return Since(s);
    });
    // Without the index files: every index built in memory from the tables.
    std::vector<fs::path> moved;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".NVX") {
            fs::rename(e.path(), e.path().string() + ".away");
            moved.push_back(e.path());
        }
    const double openMemory = best(1, [&] { kladr::Classifier::Open(folder, false); });
    for (const auto& m : moved) fs::rename(m.string() + ".away", m);
    std::printf(
        "OpenKLADR             : %8.3f s  with index files (best of 5; target under 0.5 s)\n",
        openLate);
    std::printf("  kladr/ directly     : %8.3f s  (reference)\n", openDirect);
    std::printf("  cold                : %8.3f s  (its files dropped from the page cache first)\n",
                openCold);
    std::printf("  without index files : %8.3f s  (indexes built in memory; %.0fx)\n", openMemory,
                openMemory / std::max(openLate, 1e-6));

    // The mix the addresses give.
    auto classifier = kladr::Classifier::Open(folder, false);
    const kladr::AddressMatcher matcher(*classifier);
    std::map<int, size_t> findings;
    size_t accepted = 0, corrected = 0;
    for (const auto& a : addresses) {
        const auto r = matcher.Match(a, {true, true});
        accepted += r.accepted;
        corrected += r.corrected;
        ++findings[r.finding];
    }
    size_t sink = 0;
    const auto [late, direct] = PerSecond(
        seconds, addresses.size(),
        [&](size_t i) { CheckAsTheComponentDoes(p, addresses[i], sink); },
        [&](size_t i) {
            sink += matcher.Match(addresses[i], {true, true}).inspection.size();
        });
    std::printf(
        "adrparse              : %8.0f addresses/s through the object, as the address "
        "check calls it (target at least 100000)\n",
        late);
    std::printf("  matcher directly    : %8.0f addresses/s (reference); object/direct %.2f\n",
                direct, late / direct);
    std::printf("addresses             : %zu: %.1f%% accepted, %.1f%% corrected; findings:",
                addresses.size(), 100.0 * accepted / addresses.size(),
                100.0 * corrected / addresses.size());
    for (const auto& [code, n] : findings)
        if (code) std::printf(" %d×%zu", code, n);
    std::printf("\n");
    if (sink == 42) std::printf(" ");
    fs::remove_all(temp);
    return 0;
}
