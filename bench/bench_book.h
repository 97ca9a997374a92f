// The generated reference book both search benchmarks use: `rows` records in shuffled key order
// (KOD "%08d", NAIM, DATAK set on every tenth record), every 97th record deleted, no index yet.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "dbf/TableWriter.h"

inline void WriteBenchBook(const std::filesystem::path& path, int rows) {
    std::mt19937 rng(42);
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) order[static_cast<size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    auto w =
        dbf::TableWriter::Create(path, {{"KOD", 'C', 8}, {"NAIM", 'C', 60}, {"DATAK", 'D', 8}});
    char kod[16], naim[96];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(kod, sizeof kod, "%08d", order[static_cast<size_t>(i)]);
        std::snprintf(naim, sizeof naim, "Наименование записи %d", order[static_cast<size_t>(i)]);
        w.Append({kod, naim, i % 10 == 0 ? "20051231" : ""}, i % 97 == 0);
    }
    w.Close();
}
