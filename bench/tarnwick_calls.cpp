// tarnwick_calls: how many _CheckMonoRek and _CheckNumDoc calls libtarnwick.so answers per
// second, called through the pointers the component takes from the loaded library, with the
// buffers the component passes. A simple requisite (НомСпр) is measured against the target of
// 2,000,000 calls per second; the other rows show what the costlier rules cost beside it.
//
//   tarnwick_calls_bench [seconds per case, default 0.5]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "companions/Tarnwick.h"
#include "platform/loader/Library.h"

namespace cmp = norvane::companions;
using Clock = std::chrono::steady_clock;

namespace {

struct Case {
    const char* what;
    const char* element;  // nullptr: _CheckNumDoc with value and context as number and pattern
    const char* value;
    std::string context;
};

double CallsPerSecond(const Case& c, cmp::CheckMonoRekFn monoRek, cmp::CheckNumDocFn numDoc,
                      double seconds, int& sink) {
    char message[cmp::kCheckMonoRekMessageSize];
    char b25[cmp::kCheckNumDocBuf1Size], b128[cmp::kCheckNumDocBuf2Size];
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (int i = 0; i < 10000; ++i) {
            if (c.element) {
                int32_t kind = 0;
                sink += monoRek(message, &kind, c.element, c.value, c.context.c_str());
            } else {
                sink += numDoc(c.value, c.context.c_str(), b25, b128);
            }
        }
        calls += 10000;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return calls / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 0.5;
    loader::Library lib = loader::Library::Open(cmp::kTarnwickLibrary, NV_TARNWICK_FOLDER);
    auto monoRek = reinterpret_cast<cmp::CheckMonoRekFn>(lib.Symbol(cmp::kCheckMonoRekName));
    auto numDoc = reinterpret_cast<cmp::CheckNumDocFn>(lib.Symbol(cmp::kCheckNumDocName));
    if (!monoRek || !numDoc) return 1;
    const std::string books = std::string(NV_DATA_DIR) + "/books/";
    const Case cases[] = {
        {"НомСпр (simple)", "НомСпр", "123456", ""},
        {"unknown element", "Улица", "Тверская ул", ""},
        {"ИННЮЛ", "ИННЮЛ", "7707083893", books},
        {"СумДоход", "СумДоход", "125000.50", ""},
        {"ДатаРожд", "ДатаРожд", "12.04.1965", "15.03.2008"},
        {"НИОблСумм", "НИОблСумм", "6240", "13|48000.00"},
        {"Фамилия", "Фамилия", "Салтыков-Щедрин", "1"},
        {"КодВычет (book)", "КодВычет", "501", books + "|1|2720|13|5000.00|4000.00"},
        {"_CheckNumDoc 21", nullptr, "45 06 123456", "99 99 999999"},
        {"_CheckNumDoc 01", nullptr, "XIV-АБ 123456", "R-ББ 999999"},
    };
    int sink = 0;
    std::printf("%14s  %s\n", "calls/s", "case");
    for (const Case& c : cases) {
        const double rate = CallsPerSecond(c, monoRek, numDoc, seconds, sink);
        std::printf("%14.0f  %s", rate, c.what);
        if (&c == &cases[0])
            std::printf("   (target at least 2,000,000: %s, %.1fx)", rate >= 2e6 ? "met" : "MISSED",
                        rate / 2e6);
        std::printf("\n");
    }
    return sink == 42 ? 2 : 0;  // keeps the calls from being optimised away
}
