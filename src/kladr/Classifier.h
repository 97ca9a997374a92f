// KLADR opened for matching addresses: the tables of one folder, the type words of SOCRBASE, the
// successors of ALTNAMES, and an index of each of KLADR, STREET and DOMA, mapped from its index
// file when that is current and built in memory otherwise.
//
// What a caller may rely on:
//   - Open never writes into the folder (it may be read-only); a stale or damaged index file is
//     passed over, not repaired. It throws dbf::Error (a Russian text naming the file) when a
//     table cannot be read.
//   - Every lookup checks what it returns against the records themselves: the record exists, is
//     not deleted, carries the code looked for, and (for names) folds to the name looked for.
//   - Texts are UTF-8 with blanks trimmed. A Classifier does not change once opened; it may be
//     read from several threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kladr/Abbreviations.h"
#include "kladr/KladrFiles.h"
#include "kladr/TableIndex.h"

namespace kladr {

// Where a record of an address lives.
enum class Source { Objects, Streets, Houses };

// One record found: its table, its number and its code (13 digits for objects, 17 for streets,
// the 15 digits of the street, or of the settlement with 0000, for houses).
struct Found {
    Source source = Source::Objects;
    uint32_t recno = 0;
    uint64_t code = 0;
    bool operator==(const Found&) const = default;
};

class Classifier {
public:
    static std::unique_ptr<Classifier> Open(const std::filesystem::path& folder, bool requireAll);
    Classifier(const Classifier&) = delete;
    Classifier& operator=(const Classifier&) = delete;

    const KladrFiles& Files() const { return files_; }
    const Abbreviations& Types() const { return types_; }
    bool HasStreets() const { return files_.Get(KladrFiles::File::Street) != nullptr; }
    bool HasHouses() const { return files_.Get(KladrFiles::File::Doma) != nullptr; }
    // Whether the index of a table came from its index file (false: built in memory, or the
    // table is not there).
    bool IndexFromFile(IndexedTable t) const;

    // Fields of a record.
    std::string Name(const Found& f) const { return Field(f, kName); }
    std::string Socr(const Found& f) const { return Field(f, kSocr); }
    std::string Index(const Found& f) const { return Field(f, kIndex); }
    std::string Inspection(const Found& f) const { return Field(f, kGninmb); }
    std::string Korp(const Found& f) const { return Field(f, kKorp); }
    // FoldName of NAME and FoldWord of SOCR, read from the stored bytes.
    std::string FoldedName(const Found& f) const;
    std::string FoldedSocr(const Found& f) const;

    // The object with this 13-digit code.
    std::optional<Found> ObjectByCode(uint64_t code13) const;
    // The street with this 17-digit code.
    std::optional<Found> StreetByCode(uint64_t code17) const;
    // Objects of `region` at `level` (2-4) whose name folds to `folded`, in code order; with
    // `below`, only those under that object (whose code starts with its significant digits).
    std::vector<Found> ObjectsNamed(int region, int level, const std::string& folded,
                                    const Found* below = nullptr) const;
    // Streets belonging to the object `parent11` (its code without the actuality) whose name
    // folds to `folded`, in code order.
    std::vector<Found> StreetsNamed(uint64_t parent11, const std::string& folded) const;
    // The house records of a street (its 17-digit code without the actuality) or, with the
    // street digits 0000, of a settlement, in record order.
    std::vector<Found> HousesOf(uint64_t code15) const;
    // The code ALTNAMES gives as the successor of `code`, when it lists one.
    std::optional<std::string> Successor(const std::string& code) const;

private:
    enum FieldId { kName, kSocr, kCode, kIndex, kGninmb, kKorp, kFieldCount };
    struct TableFields {
        const dbf::Table* table = nullptr;
        std::array<int, kFieldCount> field{};
    };

    Classifier() = default;
    std::string Field(const Found& f, FieldId id) const;
    const TableFields& Of(Source s) const { return tables_[static_cast<size_t>(s)]; }
    // The record exists, is live and has `code` (of `digits` digits) at the start of CODE.
    bool HasCode(Source s, uint32_t recno, uint64_t code, size_t digits) const;

    KladrFiles files_;
    Abbreviations types_;
    std::array<TableFields, 3> tables_;
    std::array<std::optional<TableIndex>, 3> indexes_;
    std::vector<std::pair<std::string, std::string>> successors_;  // sorted by the old code
};

}  // namespace kladr
