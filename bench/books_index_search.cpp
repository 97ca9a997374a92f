// books_index_search: reference-book searches per second through Brackwell.BookManager, as the
// component makes them, against the same searches made directly on the DBF library.
//
// Copies the bundled books (build/data/books) into a temporary folder, then runs the mix of the
// checks: the error book by code with «ALLT(NAIM) + "|" + TERR + "|" + SHOW», the tax
// authorities with the condition Empty(DATAK), OKATO by a partial key, income codes with an empty
// expression; a tenth of the keys are not in the books.
//   direct  dbf::Book::Find and Expression::EvaluateUtf8 on books opened once
//   late    IndexSearch called late-bound by member name, six arguments by reference
// It prints searches per second and the ratio late/direct: what the automation layer and the
// manager's name and expression lookups add.
//
//   books_index_search_bench [seconds per pass] [books folder] [path of libbrackwell.so]
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "dbf/Book.h"
#include "platform/com/Dispatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Search {
    std::string book, tag, key, condition;
    bool exact;
    std::string expression;
};

std::vector<Search> Mix() {
    const std::string error = R"(ALLT(NAIM) + "|" + TERR + "|" + SHOW)";
    std::vector<Search> s;
    for (const char* k : {"04", "21", "22", "41", "45", "49", "99", "98"})
        s.push_back({"OSHIBKI.DBF", "KOD", k, "", true, error});
    for (const char* k : {"7701", "7707", "5001", "0000"})
        s.push_back({"SOUN1.DBF", "SOUN11", k, "Empty(DATAK)", true, "ALLT(KOD)"});
    for (const char* k : {"45000000000", "46000000000", "99999999999"})
        s.push_back({"OKATO.DBF", "OKATO1", k, "", false, ""});
    for (const char* k : {"2000", "1010", "2720", "9999"})
        s.push_back({"DOXVICH.DBF", "DOXVICH1", k, "", true, ""});
    return s;
}

template <class F>
double PerSecond(double seconds, size_t n, F&& one) {
    size_t done = 0;
    const auto start = Clock::now();
    const auto stop = start + std::chrono::duration<double>(seconds);
    while (Clock::now() < stop) {
        for (size_t i = 0; i < 1024; ++i) one((done + i) % n);
        done += 1024;
    }
    return done / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const fs::path source = argc > 2 ? fs::path(argv[2]) : fs::path(NV_DATA_DIR) / "books";
    const std::string library = argc > 3 ? argv[3] : NV_BRACKWELL_LIBRARY;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nv_books_bench_" + std::to_string(rd()));
    fs::create_directories(dir / "books");
    for (const auto& e : fs::directory_iterator(source))
        if (e.is_regular_file()) fs::copy_file(e.path(), dir / "books" / e.path().filename());
    ::setenv("NORVANE_REGISTRY", (dir / "registry").c_str(), 1);
    void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto reg = h ? reinterpret_cast<com::HRESULT (*)()>(::dlsym(h, "DllRegisterServer")) : nullptr;
    if (!reg || reg() != com::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", library.c_str());
        return 1;
    }
    const auto mix = Mix();
    size_t found = 0;

    std::vector<dbf::Book> books;
    std::vector<std::optional<dbf::Expression>> cond, expr;
    for (const auto& s : mix) {
        books.push_back(dbf::Book::Open(dir / "books" / s.book));
    }
    for (size_t i = 0; i < mix.size(); ++i) {
        const dbf::Table& t = books[i].GetTable();
        cond.emplace_back(mix[i].condition.empty() ? std::nullopt
                                                   : std::optional(dbf::Expression::Compile(mix[i].condition, t)));
        expr.emplace_back(mix[i].expression.empty() ? std::nullopt
                                                    : std::optional(dbf::Expression::Compile(mix[i].expression, t)));
    }
    const double direct = PerSecond(seconds, mix.size(), [&](size_t i) {
        const auto& s = mix[i];
        auto r = books[i].Find(s.tag, s.key, cond[i] ? &*cond[i] : nullptr,
                               s.exact ? dbf::SeekMode::Exact : dbf::SeekMode::Prefix);
        if (r) {
            ++found;
            if (expr[i]) found += expr[i]->EvaluateUtf8(books[i].GetTable(), *r).size() > 0;
        }
    });

    com::LateBound b = com::LateBound::Create("Brackwell.BookManager");
    b.Put("cSprPath", com::Variant::FromUtf8((dir / "books").string() + "/"));
    std::vector<com::Variant> args(6), refs(6);
    const double late = PerSecond(seconds, mix.size(), [&](size_t i) {
        const auto& s = mix[i];
        args[0] = com::Variant::FromUtf8(s.book);
        args[1] = com::Variant::FromUtf8(s.tag);
        args[2] = com::Variant::FromUtf8(s.key);
        args[3] = com::Variant::FromUtf8(s.condition);
        args[4] = com::Variant::FromBool(s.exact);
        args[5] = com::Variant::FromUtf8(s.expression);
        for (size_t k = 0; k < 6; ++k) refs[k] = com::Variant::RefTo(&args[k]);
        found += b.Call("IndexSearch", std::span<const com::Variant>(refs)).ToBool();
    });
    b.Reset();
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("%zu kinds of search over the bundled books (%zu answers)\n", mix.size(), found);
    std::printf("direct on nv_dbf : %10.0f searches/s\n", direct);
    std::printf("late-bound       : %10.0f searches/s\n", late);
    std::printf("late-bound / direct time per search: %.2f\n", direct / late);
    return 0;
}
