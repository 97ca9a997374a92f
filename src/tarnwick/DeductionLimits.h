// The largest amount a deduction of a given code may carry in one row, from the income and
// deduction book DOXVICH.DBF of the reference-book folder: its column PREDEL (a number, in
// roubles) on the row of the deduction code (column VICHET). A code whose PREDEL is blank or
// zero has no limit. A book without the column PREDEL, or a folder where the book cannot be
// read, gives the limit the law sets for the untaxed parts of income: 4,000 roubles for every
// 5xx code, none for the others.
//
// Why this holds state: the checking functions are plain C calls without a handle, and one run
// asks for a limit in every income row, so reading the book at every call would cost a file
// read per row. Each folder's book is read once and kept for as long as its file is unchanged
// (the same size and modification time, asked of the file system at each call); a changed or
// replaced book is read again at the next call. At most kMaxFolders folders are kept; past that
// the cache starts afresh.
//
// Thread-safe: calls may come from several threads (one run per thread); they share the cache
// under a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarnwick {

class DeductionLimits {
public:
    static constexpr size_t kMaxFolders = 16;
    // The law's limit of the 5xx codes, in kopecks.
    static constexpr int64_t kUntaxedPartLimit = 4000 * 100;

    // The cache the checking functions use.
    static DeductionLimits& Shared();

    // The limit of `code` (blanks around it ignored) in kopecks; nullopt when it has none.
    // `folder` is the reference-book folder, with or without a trailing "/".
    std::optional<int64_t> LimitOf(std::string_view folder, std::string_view code);

    // How many times a book has been read since the cache was made (for tests).
    uint64_t Reads() const;

private:
    struct Book {
        std::string path;  // the file found, "" when none
        int64_t size = -1;
        int64_t modified = 0;   // nanoseconds
        bool fromBook = false;  // the book was read and has the column PREDEL
        std::unordered_map<std::string, int64_t> limits;
    };
    void Load(Book& book);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Book> folders_;
    uint64_t reads_ = 0;
};

}  // namespace tarnwick
