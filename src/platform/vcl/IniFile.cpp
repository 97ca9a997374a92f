#include "platform/vcl/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/com/Utf.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/FileNames.h"

namespace vcl {
namespace {

// Profile names fold only the Latin letters, so a Cyrillic section must be spelt exactly.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

// A file marked as UTF-8 is read as UTF-8 even where it is damaged: a byte that begins no
// valid character becomes "?", so that what the reader hands out is UTF-8 and the rest of the
// file reads as written.
std::string RepairedUtf8(std::string_view bytes) {
    if (nvlocale::IsValidUtf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        char32_t c;
        const size_t len = com::DecodeUtf8(bytes, i, c);
        if (len == 0) {
            out += '?';
            ++i;
        } else {
            out.append(bytes.substr(i, len));
            i += len;
        }
    }
    return out;
}

std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

// The value as the profile reader hands it out: one pair of enclosing quotes removed, then
// cut to the longest value a caller may receive.
std::string FinishValue(std::string_view v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return std::string(v.substr(0, nvlocale::Utf8Offset(v, IniFile::kMaxValueChars)));
}

// The whole content of a regular file; false for anything else (a folder, a device, an
// unreadable file), which then reads as an empty configuration.
bool ReadRegularFile(const std::string& path, std::string& out) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {
    std::string real = ResolvePathNoCase(path_);
    if (real.empty()) return;
    std::string bytes;
    if (!ReadRegularFile(real, bytes)) return;
    loaded_ = true;
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        Parse(RepairedUtf8(std::string_view(bytes).substr(3)));
    } else if (nvlocale::IsValidUtf8(bytes)) {
        Parse(bytes);
    } else {
        Parse(nvlocale::Cp1251ToUtf8(bytes));
    }
}

void IniFile::Parse(std::string_view text) {
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = TrimBlanks(text.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            std::string_view name = TrimBlanks(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            sections_.push_back(Section{std::string(name), {}});
            current = &sections_.back();
            continue;
        }
        // Keys before the first section belong to no section and cannot be read.
        if (!current) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = TrimBlanks(line.substr(0, eq));
        if (key.empty()) continue;
        current->entries.push_back(
            Entry{std::string(key), std::string(TrimBlanks(line.substr(eq + 1)))});
    }
}

const IniFile::Section* IniFile::FindSection(std::string_view name) const {
    name = TrimBlanks(name);
    for (const Section& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view defaultValue) const {
    if (const Section* s = FindSection(section)) {
        key = TrimBlanks(key);
        for (const Entry& e : s->entries) {
            if (!SameName(e.key, key)) continue;
            std::string v = FinishValue(e.value);
            if (v.empty()) break;
            return v;
        }
    }
    return std::string(defaultValue);
}

long IniFile::ReadInteger(std::string_view section, std::string_view key, long defaultValue) const {
    std::string v = ReadString(section, key);
    if (v.empty()) return defaultValue;
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (errno == ERANGE || end == v.c_str() || *end != '\0') return defaultValue;
    return n;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (const Section* s = FindSection(section)) {
        for (const Entry& e : s->entries) {
            bool seen = false;
            for (const std::string& k : keys) seen = seen || SameName(k, e.key);
            if (!seen) keys.push_back(e.key);
        }
    }
    return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const Section& s : sections_) {
        bool seen = false;
        for (const std::string& n : names) seen = seen || SameName(n, s.name);
        if (!seen) names.push_back(s.name);
    }
    return names;
}

bool IniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

}  // namespace vcl
