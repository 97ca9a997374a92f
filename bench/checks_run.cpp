// checks_run: what the checks add to a whole run. One file of N certificates that pass every check
// (bench/gen_ndfl.py, default 100,000) is run by the controller over the real companions, with the
// checks on and off in turn (ChecksEnabled, a switch that no host setting reaches), each run with
// a fresh storage and protocol; the best of R runs of each is compared (on a shared machine the
// others carry other programs' time). Both with the storage, as a host runs by default, and
// without it. Only ParseFile is timed.
//
//   checks_run_bench [certificates]        NV_BENCH_RUNS: runs of each (default 3)
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "controller/NDFL_Controller.h"
#include "platform/com/com.h"
#include "platform/vcl/AppPaths.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using norvane::TNDFL_Controller;

namespace {

const std::string kData = NV_DATA_DIR;

struct Outcome {
    double seconds = 0;
    int accepted = 0;
    int withErrors = 0;
};

Outcome RunOnce(const fs::path& work, const std::string& file, bool checks, bool storage) {
    fs::remove_all(work / "storage");
    fs::remove_all(work / "prot");
    TNDFL_Controller c(false);
    c.IniFile = kData + "/config/Norvane.INI";
    c.SetSprPath(kData + "/books");
    c.SetKLADRPath(kData + "/kladr");
    c.SetStoragePath((work / "storage").string());
    c.CreateStorage = storage;
    c.SetLogPath((work / "prot").string());
    c.CreateXMLLog = true;
    c.AddSchema(kData + "/schema/NDFL2.xsd");
    c.ChecksEnabled = checks;
    c.FilePath = file;
    const auto start = Clock::now();
    c.ParseFile();
    Outcome o;
    o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    o.accepted = c.Summary().AcceptedDocCount;
    o.withErrors = c.Summary().ErrDocCount;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const int certificates = argc > 1 ? std::atoi(argv[1]) : 100000;
    const char* runsText = std::getenv("NV_BENCH_RUNS");
    const int runs = runsText ? std::max(1, std::atoi(runsText)) : 3;
    const fs::path work = fs::temp_directory_path() / ("nv-checks-run-" + std::to_string(getpid()));
    fs::create_directories(work);
    setenv("NORVANE_REGISTRY", (work / "registry").c_str(), 1);
    vcl::SetLogDirOverride(work.string() + "/");
    void* h = dlopen(NV_BRACKWELL_LIBRARY, RTLD_NOW);
    auto reg = h ? reinterpret_cast<com::HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != com::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", NV_BRACKWELL_LIBRARY);
        return 1;
    }
    const std::string file = (work / "big.xml").string();
    const std::string generate =
        "python3 " NV_SOURCE_DIR "/bench/gen_ndfl.py " + std::to_string(certificates) + " " + file;
    if (std::system(generate.c_str()) != 0) return 1;
    std::printf("%d certificates, %.0f MB; best of %d runs each, ParseFile only\n", certificates,
                fs::file_size(file) / 1e6, runs);
    std::printf("%-12s %16s %16s %12s\n", "", "without checks", "with checks", "checks add");
    int status = 0;
    for (bool storage : {true, false}) {
        double best[2] = {1e99, 1e99};
        Outcome last[2];
        for (int r = 0; r < runs; ++r) {
            for (int checks = 0; checks < 2; ++checks) {
                last[checks] = RunOnce(work, file, checks == 1, storage);
                best[checks] = std::min(best[checks], last[checks].seconds);
            }
        }
        std::printf("%-12s %14.2f s %14.2f s %+11.1f%%\n", storage ? "storage" : "no storage",
                    best[0], best[1], 100 * (best[1] / best[0] - 1));
        // Both runs must have done the same work: every certificate accepted, none in error.
        for (const Outcome& o : last)
            if (o.accepted != certificates || o.withErrors != 0) {
                std::printf("  a run accepted %d certificates, %d with errors\n", o.accepted,
                            o.withErrors);
                status = 1;
            }
    }
    vcl::SetLogDirOverride("");
    fs::remove_all(work);
    return status;
}
