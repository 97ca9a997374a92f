#include "platform/vcl/FileNames.h"

#include <dirent.h>

#include <algorithm>
#include <vector>

#include "platform/fs/FileSystem.h"

namespace vcl {
namespace {

// Decodes one UTF-8 character at `i`, moving `i` past it; a byte that starts no valid
// sequence stands for itself (as 0x110000 + byte, so it never equals a real character).
char32_t NextChar(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 1) {
        ++i;
        return c;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0x110000 + c;
    }
    char32_t cp = c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        unsigned char cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) {
            ++i;
            return 0x110000 + c;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    i += len;
    return cp;
}

char32_t Fold(char32_t c) {
    if (c >= U'A' && c <= U'Z') return c + 32;
    if (c >= 0x0410 && c <= 0x042F) return c + 0x20;  // А-Я
    if (c >= 0x0400 && c <= 0x040F) return c + 0x50;  // Ѐ-Џ, Ё among them
    return c;
}

bool IsDir(const std::string& path) { return nvfs::IsDirectory(path); }

bool Exists(const std::string& path) { return nvfs::Exists(path); }

}  // namespace

bool SameFileName(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (Fold(NextChar(a, i)) != Fold(NextChar(b, j))) return false;
    return i == a.size() && j == b.size();
}

std::string FindFileNoCase(std::string_view dir, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return {};
    std::string prefix(dir);
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    std::string exact = prefix + std::string(name);
    if (Exists(exact)) return exact;

    DIR* d = ::opendir(prefix.empty() ? "." : prefix.c_str());
    if (!d) return {};
    std::vector<std::string> matches;
    while (dirent* e = ::readdir(d)) {
        std::string_view entry(e->d_name);
        if (entry == "." || entry == "..") continue;
        if (SameFileName(entry, name)) matches.emplace_back(entry);
    }
    ::closedir(d);
    if (matches.empty()) return {};
    // Several spellings on one disk: take a fixed one, so that every lookup agrees.
    std::sort(matches.begin(), matches.end());
    return prefix + matches.front();
}

std::string ResolvePathNoCase(std::string_view path) {
    if (path.empty()) return {};
    std::string whole(path);
    if (Exists(whole)) return whole;

    const bool trailingSlash = whole.back() == '/';
    std::string resolved;
    size_t pos = 0;
    if (whole.front() == '/') {
        resolved = "/";
        pos = 1;
    }
    while (pos < whole.size()) {
        size_t slash = whole.find('/', pos);
        if (slash == std::string::npos) slash = whole.size();
        std::string_view part(whole.data() + pos, slash - pos);
        pos = slash + 1;
        if (part.empty()) continue;
        std::string next;
        if (part == "." || part == "..") {
            next = resolved + std::string(part);
            if (!Exists(next)) return {};
        } else {
            next = FindFileNoCase(resolved, part);
            if (next.empty()) return {};
        }
        resolved = std::move(next);
        if (pos < whole.size()) resolved += '/';
    }
    if (trailingSlash && (resolved.empty() || resolved.back() != '/')) resolved += '/';
    return resolved;
}

bool FileExistsNoCase(std::string_view path) {
    if (path.empty() || path.back() == '/') return false;
    std::string real = ResolvePathNoCase(path);
    return !real.empty() && nvfs::IsRegularFile(real);
}

bool DirectoryExistsNoCase(std::string_view path) {
    std::string real = ResolvePathNoCase(path);
    return !real.empty() && IsDir(real);
}

}  // namespace vcl
