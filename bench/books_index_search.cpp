// books_index_search: reference-book searches per second through Brackwell.BookManager, as the
// component makes them, against the same searches made directly on the DBF library.
//
// Copies the bundled books (build/data/books) into a temporary folder, then runs the mix of the
// checks: the error book by code with «ALLT(NAIM) + "|" + TERR + "|" + SHOW», the tax
// authorities with the condition Empty(DATAK), OKATO by a partial key, income codes with an empty
// expression; a tenth of the keys are not in the books.
//   direct  dbf::Book::Find and Expression::EvaluateUtf8 on books opened once
//   late    IndexSearch called late-bound by member name, six arguments by reference
// It prints searches per second (the best of five passes) and the ratio late/direct: what the
// automation layer and the manager's name and expression lookups add.
//
// Then the same runs on a generated book of 200,000 rows (KOD C8, NAIM C60, DATAK D8; every
// 97th record deleted, every tenth closed by DATAK), tag KOD: random keys of which about a tenth
// are not in the book, condition EMPTY(DATAK), result ALLT(NAIM) + "|" + KOD. Three late-bound
// callers: one that builds all six variants for every call, one that keeps the book, tag,
// condition and flag variants and makes only the key and the expression (which the result
// overwrites) anew, and the component's own book shell (TBooksShell::IndexSearch, the book
// generated under the name of one of its books), which keeps what repeats between searches.
// The direct runs open the books as the manager does (mapped).
//
//   books_index_search_bench [seconds per run] [books folder] [path of libbrackwell.so] [rows]
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "bench_book.h"
#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "dbf/Book.h"
#include "dbf/TableWriter.h"
#include "platform/com/Dispatch.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The shell's book whose name the generated book takes (any of its books would do).
constexpr int kShellBook = norvane::kBookSoun1;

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

// `file` of `rows` records in `dir`, with its tag KOD built; returns the keys to search.
std::vector<std::string> GenerateBook(const fs::path& dir, const std::string& file, int rows) {
    std::mt19937 rng(42);
    WriteBenchBook(dir / file, rows);
    dbf::Book::Open(dir / file).BuildTag({"KOD", "KOD", "", false, false});
    // Keys up to a ninth past the last one: about a tenth of the searches find nothing.
    std::uniform_int_distribution<int> pick(0, rows + rows / 9);
    std::vector<std::string> keys;
    char kod[16];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(kod, sizeof kod, "%08d", pick(rng));
        keys.emplace_back(kod);
    }
    return keys;
}

// Searches per second: the best of five passes of seconds/5 each, so that a moment of load
// from other programs on the machine does not stand for the rate. The passes continue through
// the list of searches where the one before stopped.
template <class F>
double PerSecond(double seconds, size_t n, F&& one) {
    size_t done = 0;
    double best = 0;
    for (int pass = 0; pass < 5; ++pass) {
        const size_t first = done;
        const auto start = Clock::now();
        const auto stop = start + std::chrono::duration<double>(seconds / 5);
        while (Clock::now() < stop) {
            for (size_t i = 0; i < 1024; ++i) one((done + i) % n);
            done += 1024;
        }
        best = std::max(
            best, (done - first) / std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One late-bound IndexSearch as the component's book shell makes it: six fresh variants passed by
// reference, the result written into the last one.
bool LateSearch(com::LateBound& b, const Search& s) {
    com::Variant args[6] = {com::Variant::FromUtf8(s.book),  com::Variant::FromUtf8(s.tag),
                            com::Variant::FromUtf8(s.key),   com::Variant::FromUtf8(s.condition),
                            com::Variant::FromBool(s.exact), com::Variant::FromUtf8(s.expression)};
    const com::Variant refs[6] = {com::Variant::RefTo(&args[0]), com::Variant::RefTo(&args[1]),
                                  com::Variant::RefTo(&args[2]), com::Variant::RefTo(&args[3]),
                                  com::Variant::RefTo(&args[4]), com::Variant::RefTo(&args[5])};
    return b.Call("IndexSearch", std::span<const com::Variant>(refs)).ToBool() &&
           !args[5].IsEmpty();
}

// A caller that searches one book key after key: the book, tag, condition and flag variants are
// its own, made once; the key and the expression slot are new for every call.
class HeldSearch {
public:
    explicit HeldSearch(const Search& s)
        : held_{com::Variant::FromUtf8(s.book), com::Variant::FromUtf8(s.tag),
                com::Variant::FromUtf8(s.condition), com::Variant::FromBool(s.exact)},
          expression_(s.expression) {}
    bool operator()(com::LateBound& b, const std::string& key) {
        com::Variant k = com::Variant::FromUtf8(key), result = com::Variant::FromUtf8(expression_);
        const com::Variant refs[6] = {
            com::Variant::RefTo(&held_[0]), com::Variant::RefTo(&held_[1]),
            com::Variant::RefTo(&k),        com::Variant::RefTo(&held_[2]),
            com::Variant::RefTo(&held_[3]), com::Variant::RefTo(&result)};
        return b.Call("IndexSearch", std::span<const com::Variant>(refs)).ToBool() &&
               !result.IsEmpty();
    }

private:
    com::Variant held_[4];
    std::string expression_;
};

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    const fs::path source = argc > 2 ? fs::path(argv[2]) : fs::path(NV_DATA_DIR) / "books";
    const std::string library = argc > 3 ? argv[3] : NV_BRACKWELL_LIBRARY;
    const int rows = argc > 4 ? std::atoi(argv[4]) : 200000;
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("nv_books_bench_" + std::to_string(rd()));
    fs::create_directories(dir / "books");
    fs::create_directories(dir / "big");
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
    for (const auto& s : mix) books.push_back(dbf::Book::Open(dir / "books" / s.book));
    for (size_t i = 0; i < mix.size(); ++i) {
        const dbf::Table& t = books[i].GetTable();
        cond.emplace_back(mix[i].condition.empty()
                              ? std::nullopt
                              : std::optional(dbf::Expression::Compile(mix[i].condition, t)));
        expr.emplace_back(mix[i].expression.empty()
                              ? std::nullopt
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
    const double late =
        PerSecond(seconds, mix.size(), [&](size_t i) { found += LateSearch(b, mix[i]); });

    // The generated book.
    const std::string bigFile(norvane::BookFile(kShellBook));
    const std::vector<std::string> keys = GenerateBook(dir / "big", bigFile, rows);
    dbf::Book big = dbf::Book::Open(dir / "big" / bigFile);
    const Search bigSearch{bigFile, "KOD", "", "EMPTY(DATAK)", true, R"(ALLT(NAIM) + "|" + KOD)"};
    const auto bigCond = dbf::Expression::Compile(bigSearch.condition, big.GetTable());
    const auto bigExpr = dbf::Expression::Compile(bigSearch.expression, big.GetTable());
    size_t bigFound = 0, bigLateFound = 0, bigHeldFound = 0;
    const double bigDirect = PerSecond(seconds, keys.size(), [&](size_t i) {
        if (auto r = big.Find(bigSearch.tag, keys[i], &bigCond))
            bigFound += bigExpr.EvaluateUtf8(big.GetTable(), *r).size() > 0;
    });
    b.Put("cSprPath", com::Variant::FromUtf8((dir / "big").string() + "/"));
    Search s = bigSearch;
    const double bigLate = PerSecond(seconds, keys.size(), [&](size_t i) {
        s.key = keys[i];
        bigLateFound += LateSearch(b, s);
    });
    HeldSearch held(bigSearch);
    const double bigHeld =
        PerSecond(seconds, keys.size(), [&](size_t i) { bigHeldFound += held(b, keys[i]); });
    b.Reset();
    size_t bigShellFound = 0;
    double bigShell = 0;
    {
        norvane::TBooksShell shell;
        shell.SetSprPath((dir / "big").string());
        bigShell = PerSecond(seconds, keys.size(), [&](size_t i) {
            com::Variant v = com::Variant::FromUtf8(bigSearch.expression);
            bigShellFound += shell.IndexSearch(kShellBook, bigSearch.tag, keys[i],
                                               bigSearch.condition, true, v) &&
                             !v.IsEmpty();
        });
    }
    std::error_code ec;
    fs::remove_all(dir, ec);

    std::printf("%zu kinds of search over the bundled books (%zu answers)\n", mix.size(), found);
    std::printf("direct on nv_dbf : %10.0f searches/s\n", direct);
    std::printf("late-bound       : %10.0f searches/s\n", late);
    std::printf("late-bound / direct time per search: %.2f\n", direct / late);
    std::printf(
        "generated book of %d rows, key + condition + result expression (answers: %zu direct, %zu, "
        "%zu and "
        "%zu late)\n",
        rows, bigFound, bigLateFound, bigHeldFound, bigShellFound);
    std::printf("direct on nv_dbf                 : %10.0f searches/s\n", bigDirect);
    std::printf("late-bound, six new variants     : %10.0f searches/s\n", bigLate);
    std::printf("late-bound, book/tag/cond held   : %10.0f searches/s\n", bigHeld);
    std::printf("late-bound, the book shell       : %10.0f searches/s\n", bigShell);
    std::printf("(target at least 1000000 searches/s late-bound)\n");
    std::printf(
        "late-bound / direct time per search: %.2f (six new variants), %.2f (held), %.2f (shell)\n",
        bigDirect / bigLate, bigDirect / bigHeld, bigDirect / bigShell);
    return 0;
}
