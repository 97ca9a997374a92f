#include "support/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    struct stat st;
    const bool existed = ::stat(fileName_.c_str(), &st) == 0;
    // Appending through O_APPEND keeps lines of several writers whole even across processes.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (origin == kFromEnd ? O_APPEND : 0);
    int fd = ::open(fileName_.c_str(), flags, 0666);
    if (fd < 0)
        Fail(existed ? "Невозможно открыть файл" : "Невозможно создать файл", fileName_, errno);

    off_t offset = 0;
    while (!bytes.empty()) {
        ssize_t n = origin == kFromEnd ? ::write(fd, bytes.data(), bytes.size())
                                       : ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int err = n < 0 ? errno : EIO;
            ::close(fd);
            Fail("Ошибка записи в файл", fileName_, err);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
        offset += n;
    }
    if (::close(fd) != 0 && errno != EINTR) Fail("Ошибка записи в файл", fileName_, errno);
}

}  // namespace norvane
