// dbf_index_search: how many reference-book searches per second the DBF library answers.
//
// Generates a 200,000-row book in a temporary folder (removed at the end), builds its tag, then
// runs the search the checks make: seek a key in the tag, skip deleted records, test a condition
// (EMPTY(DATAK)) and evaluate a result expression (ALLT(NAIM) + "|" + KOD) into UTF-8. The
// reference run answers the same keys from an in-memory hash map of the keys, the fastest lookup
// there is; the ratio says what the file-based index costs against it.
//
//   dbf_index_search [rows] [seconds per run]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_book.h"
#include "dbf/Book.h"
#include "dbf/TableWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double PerSecond(double seconds, const std::vector<std::string>& keys, F&& search, size_t& sink) {
    size_t done = 0;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < stop) {
        for (size_t i = 0; i < 4096; ++i) sink += search(keys[(done + i) % keys.size()]);
        done += 4096;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 200000;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 2.0;
    std::random_device rd;
    const auto dir =
        std::filesystem::temp_directory_path() / ("nv_dbf_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "BOOK.DBF";

    std::mt19937 rng(42);
    WriteBenchBook(path, rows);
    auto t0 = Clock::now();
    dbf::Book book = dbf::Book::Open(path);
    book.BuildTag({"KOD", "KOD", "", false, false});
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

    std::vector<std::string> keys;
    std::uniform_int_distribution<int> pick(0, rows - 1);
    char kod[16];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(kod, sizeof kod, "%08d", pick(rng));
        keys.emplace_back(kod);
    }
    const dbf::Table& table = book.GetTable();
    auto cond = dbf::Expression::Compile("EMPTY(DATAK)", table);
    auto result = dbf::Expression::Compile("ALLT(NAIM) + \"|\" + KOD", table);

    std::unordered_map<std::string, uint32_t> reference;
    for (uint32_t r = 1; r <= table.RecordCount(); ++r)
        reference.emplace(std::string(table.Raw(r, 0)), r);

    size_t sink = 0;
    const double refRate = PerSecond(
        seconds, keys,
        [&](const std::string& k) {
            auto it = reference.find(k);
            return it == reference.end() ? size_t(0) : size_t(it->second);
        },
        sink);
    const double seekRate = PerSecond(
        seconds, keys,
        [&](const std::string& k) {
            auto m = book.Seek("KOD", k);
            return m.Valid() ? size_t(m.RecNo()) : size_t(0);
        },
        sink);
    const double fullRate = PerSecond(
        seconds, keys,
        [&](const std::string& k) {
            auto r = book.Find("KOD", k, &cond);
            return r ? result.EvaluateUtf8(table, *r).size() : size_t(0);
        },
        sink);

    std::printf("book: %d rows, tag built in %.3f s\n", rows, buildSeconds);
    std::printf("reference (hash map lookup):              %12.0f lookups/s\n", refRate);
    std::printf(
        "index seek:                               %12.0f searches/s  (%.2f of reference)\n",
        seekRate, seekRate / refRate);
    std::printf(
        "seek + condition + result expression:     %12.0f searches/s  (%.2f of reference)\n",
        fullRate, fullRate / refRate);
    std::printf("(checksum %zu)\n", sink);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
