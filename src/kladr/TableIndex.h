// The address parser's own index of one KLADR table: sorted arrays of fixed-size entries that
// answer "which records have this name under this parent", "which record has this code" and
// "which house records belong to this street" by binary search. Built in memory from the table,
// or mapped from an index file beside it (KLADR.DBF → KLADR.NVX), so that opening the full
// classifier costs a few system calls instead of a pass over three million records.
//
// Sections by table:
//   KLADR.DBF   names: key KeyHash(ObjectScope(region, level), FoldName(NAME)), the code, the
//               record; codes: the 13-digit code, the record
//   STREET.DBF  names: key KeyHash(StreetScope(first 11 digits), FoldName(NAME)); codes: the
//               17-digit code
//   DOMA.DBF    codes: the first 15 digits of the code (the street, or the settlement with
//               0000), the record
// Codes are the decimal digits read as a number. Deleted records and records whose code is not
// all digits of the right length are left out. Each section has a fence beside it: every 64th
// key, so that a search starts in a few kilobytes instead of across the whole section.
//
// What a caller may rely on:
//   - An entry only says where to look: the caller reads the record and checks it (a name hash
//     can collide, a damaged index file can be wrong), so an index can make a lookup miss but
//     never make it answer a wrong record. A record number of a mapped file is not checked
//     here either: the caller tests it against the table before reading.
//   - Load accepts an index file only when it was built for this very table file (size,
//     modification time, header) by this version of the folding rules and of the file format;
//     anything else (missing, stale, damaged) is nullopt, and Check says which.
//   - Write replaces the index file through the file-system seam: a new file, then a rename; a
//     reader never sees half an index, and a failure leaves the old file as it was.
//   - A TableIndex is move-only and read-only; it may be read from several threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dbf/MappedFile.h"
#include "dbf/Table.h"
#include "kladr/Progress.h"

namespace kladr {

struct NameEntry {
    uint64_t key;
    uint64_t code;
    uint32_t recno;
    uint32_t reserved;
};
struct CodeEntry {
    uint64_t code;
    uint32_t recno;
    uint32_t reserved;
};
static_assert(sizeof(NameEntry) == 24 && sizeof(CodeEntry) == 16);

enum class IndexedTable : uint32_t { Objects = 1, Streets = 2, Houses = 3 };

// The scope of an object's name: its region and its level (2 district ... 4 settlement).
std::string ObjectScope(int region, int level);
// The scope of a street's name: the 11-digit code of the object it belongs to.
std::string StreetScope(uint64_t parent11);

// The index file of a table: its name with the extension NVX, in the case of its extension.
std::filesystem::path IndexFileFor(const std::filesystem::path& table);

// The level of a 13-digit object code (SS RRR GGG PPP AA): its last non-zero part, 1 to 4.
int ObjectLevel(uint64_t code13);

class TableIndex {
public:
    enum class State { Missing, Stale, Current };

    static TableIndex Build(const dbf::Table& table, IndexedTable kind,
                            const Progress& progress = {});
    static std::optional<TableIndex> Load(const std::filesystem::path& file,
                                          const dbf::Table& table, IndexedTable kind);
    static State Check(const std::filesystem::path& file, const dbf::Table& table,
                       IndexedTable kind);
    // Throws dbf::Error naming the file when it cannot be written.
    void Write(const std::filesystem::path& file, const dbf::Table& table) const;

    TableIndex(TableIndex&&) noexcept = default;
    TableIndex& operator=(TableIndex&&) noexcept = default;

    IndexedTable Kind() const { return kind_; }
    bool FromFile() const { return mapped_.Data() != nullptr; }
    std::span<const NameEntry> Names() const { return {names_, nameCount_}; }
    std::span<const CodeEntry> Codes() const { return {codes_, codeCount_}; }

    // The entries with this key / code (empty when none).
    std::span<const NameEntry> FindNames(uint64_t key) const;
    std::span<const CodeEntry> FindCodes(uint64_t code) const;

private:
    TableIndex() = default;

    IndexedTable kind_ = IndexedTable::Objects;
    uint32_t recordCount_ = 0;
    std::vector<NameEntry> ownNames_;
    std::vector<CodeEntry> ownCodes_;
    std::vector<uint64_t> ownNameFences_;
    std::vector<uint64_t> ownCodeFences_;
    dbf::MappedFile mapped_;
    const NameEntry* names_ = nullptr;
    size_t nameCount_ = 0;
    const CodeEntry* codes_ = nullptr;
    size_t codeCount_ = 0;
    const uint64_t* nameFences_ = nullptr;  // every 64th key, for the first steps of a search
    const uint64_t* codeFences_ = nullptr;
};

}  // namespace kladr
