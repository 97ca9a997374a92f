#include "tarnwick/DeductionLimits.h"

#include <sys/stat.h>

#include <filesystem>

#include "dbf/Error.h"
#include "dbf/Table.h"
#include "tarnwick/Amount.h"
#include "tarnwick/Utf8Text.h"

namespace tarnwick {

namespace {

constexpr std::string_view kBookFile = "DOXVICH.DBF";

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The book's file in `folder` whatever the letter case of its name on disk (the books come from
// machines whose file names ignore case); the exactly spelt name wins. "" when there is none.
std::string FindBook(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string found;
    for (fs::directory_iterator it(folder.empty() ? "." : folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == kBookFile) return it->path().string();
        if (found.empty() && FoldCase(name) == kBookFile) found = it->path().string();
    }
    return found;
}

bool Stat(const std::string& path, int64_t& size, int64_t& modified) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

DeductionLimits& DeductionLimits::Shared() {
    static DeductionLimits cache;
    return cache;
}

uint64_t DeductionLimits::Reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

void DeductionLimits::Load(Book& book) {
    book.fromBook = false;
    book.limits.clear();
    if (book.path.empty()) return;
    ++reads_;
    try {
        const dbf::Table table = dbf::Table::Open(book.path);
        const int code = table.FieldIndex("VICHET");
        const int limit = table.FieldIndex("PREDEL");
        if (code < 0 || limit < 0) return;
        for (uint32_t r = 1; r <= table.RecordCount(); ++r) {
            if (table.IsDeleted(r)) continue;
            const std::string key(Trim(table.Text(r, code)));
            const Amount a = ParseAmount(table.Raw(r, limit));
            if (!key.empty() && a.fault == AmountFault::None && a.kopecks > 0)
                book.limits.emplace(key, a.kopecks);
        }
        book.fromBook = true;
    } catch (const dbf::Error&) {
        // A book that cannot be read gives the law's limits, as a book without the column does.
        book.limits.clear();
    }
}

std::optional<int64_t> DeductionLimits::LimitOf(std::string_view folderIn,
                                                std::string_view codeIn) {
    const std::string_view code = Trim(codeIn);
    std::string folder(folderIn);
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');

    std::lock_guard<std::mutex> lock(mutex_);
    auto it = folders_.find(folder);
    if (it == folders_.end()) {
        if (folders_.size() >= kMaxFolders) folders_.clear();
        it = folders_.emplace(folder, Book{}).first;
    }
    Book& book = it->second;
    int64_t size = -1, modified = 0;
    if (!Stat(book.path, size, modified)) {
        // Not found yet, or gone or renamed since: look for it again.
        book.path = FindBook(folder);
        if (!Stat(book.path, size, modified)) book.path.clear(), size = -1, modified = 0;
    }
    if (size != book.size || modified != book.modified) {
        book.size = size;
        book.modified = modified;
        Load(book);
    }

    if (book.fromBook) {
        auto found = book.limits.find(std::string(code));
        if (found == book.limits.end()) return std::nullopt;
        return found->second;
    }
    if (code.size() == 3 && code[0] == '5' && IsAsciiDigit(code[1]) && IsAsciiDigit(code[2]))
        return kUntaxedPartLimit;
    return std::nullopt;
}

}  // namespace tarnwick
