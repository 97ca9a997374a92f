#include "support/Log.h"

#include <cstdio>
#include <cstring>

#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"
#include "platform/locale/RegionalSettings.h"
#include "support/Error.h"

namespace norvane {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& file, int err) {
    throw Error(std::string(what) + " \"" + file + "\": " + std::strerror(err));
}

}  // namespace

TLog::TLog(std::string fileName) : fileName_(std::move(fileName)) {}

std::string TLog::StampPrefix(const std::tm& t, std::string_view sep) {
    char date[32];
    std::snprintf(date, sizeof date, "%02d.%02d.%04d ", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
    char hh[8], mm[8], ss[8];
    std::snprintf(hh, sizeof hh, "%02d", t.tm_hour);
    std::snprintf(mm, sizeof mm, "%02d", t.tm_min);
    std::snprintf(ss, sizeof ss, "%02d", t.tm_sec);
    std::string out(date);
    out += hh;
    out += sep;
    out += mm;
    out += sep;
    out += ss;
    out += " -> ";
    return out;
}

void TLog::Write(std::string_view text, uint16_t origin) {
    std::string line;
    if (Options.Contains(TLogOption::TimeStamp)) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        line = StampPrefix(local, nvlocale::TimeSeparator());
    }
    line += text;
    line += "\r\n";
    WriteBytes(nvlocale::Utf8ToCp1251(line), origin);
}

void TLog::WriteBytes(std::string_view bytes, uint16_t origin) {
    const bool existed = nvfs::Exists(fileName_);
    // Appending through O_APPEND keeps lines of several writers whole even across processes.
    const nvfs::IoError e =
        origin == kFromEnd ? nvfs::Append(fileName_, bytes) : nvfs::WriteAt(fileName_, 0, bytes);
    if (!e) return;
    if (e.op == nvfs::Op::Open)
        Fail(existed ? "Невозможно открыть файл" : "Невозможно создать файл", fileName_, e.error);
    Fail("Ошибка записи в файл", fileName_, e.error);
}

}  // namespace norvane
