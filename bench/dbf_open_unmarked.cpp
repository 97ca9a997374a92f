// dbf_open_unmarked_bench: what deciding the code page of a table without a code-page mark costs
// when the table is opened, on a table of KLADR's size.
//
// Generates a table of `rows` records (default 2,000,000; NAME C(40), CODE C(17)) in a temporary
// folder (removed at the end), once with Russian names and once all ASCII, and opens each with
// the mark set (the reference: nothing to decide) and unmarked: Russian text (decided from its
// first records), ASCII text with CP866 as the default for text that does not decide (KLADR: the
// sample stops at 65,536 records) and ASCII text with no default (a reference book: read to the
// end). Prints the best open time of several of each and its ratio to the marked open.
//
//   dbf_open_unmarked_bench [rows] [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "dbf/Table.h"
#include "dbf/TableWriter.h"

namespace {

using Clock = std::chrono::steady_clock;

void Write(const std::filesystem::path& path, int rows, bool russian) {
    auto w = dbf::TableWriter::Create(path, {{"NAME", 'C', 40}, {"CODE", 'C', 17}});
    char name[96], code[32];
    for (int i = 0; i < rows; ++i) {
        std::snprintf(name, sizeof name, russian ? "Улица Героев %d" : "Street %d", i);
        std::snprintf(code, sizeof code, "%017d", i);
        w.Append({name, code});
    }
    w.Close();
}

void SetMark(const std::filesystem::path& path, unsigned char mark) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, &mark, 1, 29) != 1) std::abort();
    ::close(fd);
}

double BestOpen(const std::filesystem::path& path, const dbf::OpenOptions& o, int runs,
                int& codePage) {
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        const dbf::Table t = dbf::Table::Open(path, o);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        codePage = t.CodePage() == nvlocale::CodePage::Cp866 ? 866 : 1251;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::random_device rd;
    const auto dir =
        std::filesystem::temp_directory_path() / ("nv_dbf_open_bench_" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
    const auto russian = dir / "RUSSIAN.DBF", ascii = dir / "ASCII.DBF";
    Write(russian, rows, true);
    Write(ascii, rows, false);
    std::printf("%d records of %zu bytes\n", rows,
                static_cast<size_t>(std::filesystem::file_size(russian) / std::max(rows, 1)));

    dbf::OpenOptions refuse, kladr;
    kladr.undecidedCodePage = nvlocale::CodePage::Cp866;
    int cp = 0;
    SetMark(russian, 0x65);
    const double marked = BestOpen(russian, refuse, runs, cp);
    std::printf("marked CP866                     : %9.3f ms (reference)\n", marked * 1e3);
    SetMark(russian, 0x00);
    SetMark(ascii, 0x00);
    struct Run {
        const char* what;
        const std::filesystem::path* path;
        const dbf::OpenOptions* options;
    } cases[] = {
        {"unmarked, Russian text           ", &russian, &refuse},
        {"unmarked, ASCII, CP866 default   ", &ascii, &kladr},
        {"unmarked, ASCII, no default      ", &ascii, &refuse},
    };
    for (const Run& r : cases) {
        const double t = BestOpen(*r.path, *r.options, runs, cp);
        std::printf("%s: %9.3f ms  %7.1fx  (read as %d)\n", r.what, t * 1e3, t / marked, cp);
    }
    std::filesystem::remove_all(dir);
    return 0;
}
