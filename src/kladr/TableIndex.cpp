#include "kladr/TableIndex.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "dbf/Error.h"
#include "kladr/NameKey.h"
#include "platform/fs/FileSystem.h"

namespace kladr {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "index files are written in the machine's byte order, little-endian");

namespace {

// Raised whenever the layout of the file or the meaning of an entry changes.
constexpr uint32_t kFormat = 2;
// Every kFenceStep-th key of a section is kept in a small array of its own (a fence), so that a
// lookup makes its first steps in memory that stays in the cache, not across the whole section.
constexpr size_t kFenceStep = 64;
constexpr char kMagic[8] = {'N', 'V', 'K', 'L', 'A', 'D', 'R', 'X'};

struct FileHeader {
    char magic[8];
    uint32_t format;
    uint32_t kind;
    // What identifies the table file the index was built from.
    uint64_t tableSize;
    int64_t tableMtimeNs;
    uint32_t tableRecords;
    uint16_t tableHeaderLength;
    uint16_t tableRecordLength;
    uint8_t tableVersion;
    uint8_t tableMark;
    uint8_t reserved1[6];
    uint64_t namesOffset;
    uint64_t namesCount;
    uint64_t codesOffset;
    uint64_t codesCount;
    uint64_t nameFencesOffset;
    uint64_t codeFencesOffset;
};
static_assert(sizeof(FileHeader) == 96);

uint32_t FormatStamp() { return kFormat * 1000 + kFoldVersion; }

// The header as it must read for `table` (the sections left blank).
bool Identify(const dbf::Table& table, IndexedTable kind, FileHeader& h) {
    std::memset(&h, 0, sizeof h);
    const nvfs::Status st = nvfs::Examine(table.Path().string());
    if (!st.exists) return false;
    std::memcpy(h.magic, kMagic, sizeof kMagic);
    h.format = FormatStamp();
    h.kind = static_cast<uint32_t>(kind);
    h.tableSize = st.size;
    h.tableMtimeNs = st.mtimeNs;
    h.tableRecords = table.HeaderRecordCount();
    h.tableHeaderLength = table.HeaderLength();
    h.tableRecordLength = table.RecordLength();
    h.tableVersion = table.Version();
    h.tableMark = table.CodePageMark();
    return true;
}

bool SameTable(const FileHeader& a, const FileHeader& b) {
    return std::memcmp(a.magic, b.magic, sizeof a.magic) == 0 && a.format == b.format &&
           a.kind == b.kind && a.tableSize == b.tableSize && a.tableMtimeNs == b.tableMtimeNs &&
           a.tableRecords == b.tableRecords && a.tableHeaderLength == b.tableHeaderLength &&
           a.tableRecordLength == b.tableRecordLength && a.tableVersion == b.tableVersion &&
           a.tableMark == b.tableMark;
}

// The code of a record as a number, when it has `digits` digits (then blanks only).
bool ReadCode(std::string_view raw, size_t digits, uint64_t& out) {
    if (raw.size() < digits) return false;
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        const char c = raw[i];
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    for (size_t i = digits; i < raw.size(); ++i)
        if (raw[i] != ' ' && raw[i] != '\0') return false;
    return true;
}

size_t FenceCount(size_t entries) { return (entries + kFenceStep - 1) / kFenceStep; }

template <class E>
std::vector<uint64_t> Fences(const std::vector<E>& entries, uint64_t (*keyOf)(const E&)) {
    std::vector<uint64_t> f;
    f.reserve(FenceCount(entries.size()));
    for (size_t i = 0; i < entries.size(); i += kFenceStep) f.push_back(keyOf(entries[i]));
    return f;
}

uint64_t NameKeyOf(const NameEntry& e) { return e.key; }
uint64_t CodeKeyOf(const CodeEntry& e) { return e.code; }

// The entries whose key is `key`: the fences narrow the search to one block.
template <class E>
std::span<const E> EqualRange(const E* all, size_t n, const uint64_t* fences, uint64_t key,
                              uint64_t (*keyOf)(const E&)) {
    const size_t nf = FenceCount(n);
    const size_t j = static_cast<size_t>(std::lower_bound(fences, fences + nf, key) - fences);
    const size_t from = j > 0 ? (j - 1) * kFenceStep : 0;
    const size_t to = std::min(n, j * kFenceStep + 1);
    const E* lo = std::lower_bound(all + from, all + to, key,
                                   [keyOf](const E& e, uint64_t k) { return keyOf(e) < k; });
    const E* hi = lo;
    while (hi != all + n && keyOf(*hi) == key) ++hi;
    return {lo, hi};
}

const char* TableName(IndexedTable kind) {
    switch (kind) {
        case IndexedTable::Objects: return "KLADR";
        case IndexedTable::Streets: return "STREET";
        case IndexedTable::Houses: return "DOMA";
    }
    return "";
}

}  // namespace

std::string ObjectScope(int region, int level) {
    return std::to_string(region) + "/" + std::to_string(level);
}

std::string StreetScope(uint64_t parent11) { return std::to_string(parent11); }

fs::path IndexFileFor(const fs::path& table) {
    fs::path p = table;
    const std::string ext = table.extension().string();
    const bool lower = !ext.empty() && ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z';
    p.replace_extension(lower ? ".nvx" : ".NVX");
    return p;
}

int ObjectLevel(uint64_t code13) {
    const uint64_t parts = code13 / 100;  // without the actuality
    if (parts % 1000 != 0) return 4;
    if (parts / 1000 % 1000 != 0) return 3;
    if (parts / 1000000 % 1000 != 0) return 2;
    return 1;
}

TableIndex TableIndex::Build(const dbf::Table& table, IndexedTable kind, const Progress& progress) {
    TableIndex ix;
    ix.kind_ = kind;
    ix.recordCount_ = table.RecordCount();
    const int codeField = table.RequireField("CODE");
    const int nameField = kind == IndexedTable::Houses ? -1 : table.RequireField("NAME");
    const size_t digits = kind == IndexedTable::Objects   ? 13
                          : kind == IndexedTable::Streets ? 17
                                                          : 19;
    const uint32_t n = table.RecordCount();
    if (kind != IndexedTable::Houses) ix.ownNames_.reserve(n);
    ix.ownCodes_.reserve(n);
    for (uint32_t r = 1; r <= n; ++r) {
        if (progress && (r & 0xFFFF) == 0) progress(TableName(kind), r, n);
        if (table.IsDeleted(r)) continue;
        uint64_t code = 0;
        if (!ReadCode(table.Raw(r, codeField), digits, code)) continue;
        if (kind == IndexedTable::Houses) {
            ix.ownCodes_.push_back({code / 10000, r, 0});
            continue;
        }
        ix.ownCodes_.push_back({code, r, 0});
        std::string_view name = table.Raw(r, nameField);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
        const std::string folded = FoldName(name, table.CodePage());
        uint64_t key = 0;
        if (kind == IndexedTable::Objects) {
            const int level = ObjectLevel(code);
            if (level == 1) continue;  // regions are found by their code
            key = KeyHash(ObjectScope(static_cast<int>(code / 100000000000ULL), level), folded);
        } else {
            key = KeyHash(StreetScope(code / 1000000), folded);
        }
        ix.ownNames_.push_back({key, code, r, 0});
    }
    std::sort(ix.ownNames_.begin(), ix.ownNames_.end(), [](const NameEntry& a, const NameEntry& b) {
        return a.key != b.key     ? a.key < b.key
               : a.code != b.code ? a.code < b.code
                                  : a.recno < b.recno;
    });
    std::sort(ix.ownCodes_.begin(), ix.ownCodes_.end(), [](const CodeEntry& a, const CodeEntry& b) {
        return a.code != b.code ? a.code < b.code : a.recno < b.recno;
    });
    if (progress) progress(TableName(kind), n, n);
    ix.ownNameFences_ = Fences(ix.ownNames_, NameKeyOf);
    ix.ownCodeFences_ = Fences(ix.ownCodes_, CodeKeyOf);
    ix.names_ = ix.ownNames_.data();
    ix.nameCount_ = ix.ownNames_.size();
    ix.codes_ = ix.ownCodes_.data();
    ix.codeCount_ = ix.ownCodes_.size();
    ix.nameFences_ = ix.ownNameFences_.data();
    ix.codeFences_ = ix.ownCodeFences_.data();
    return ix;
}

TableIndex::State TableIndex::Check(const fs::path& file, const dbf::Table& table,
                                    IndexedTable kind) {
    if (!nvfs::IsRegularFile(file.string())) return State::Missing;
    return Load(file, table, kind) ? State::Current : State::Stale;
}

std::optional<TableIndex> TableIndex::Load(const fs::path& file, const dbf::Table& table,
                                           IndexedTable kind) {
    FileHeader want;
    if (!Identify(table, kind, want) || !nvfs::IsRegularFile(file.string())) return std::nullopt;
    TableIndex ix;
    try {
        ix.mapped_ = dbf::MappedFile(file, false);
    } catch (const dbf::Error&) {
        return std::nullopt;
    }
    const size_t size = ix.mapped_.Size();
    if (size < sizeof(FileHeader)) return std::nullopt;
    FileHeader h;
    std::memcpy(&h, ix.mapped_.Data(), sizeof h);
    if (!SameTable(h, want)) return std::nullopt;
    auto fits = [size](uint64_t offset, uint64_t count, uint64_t entry) {
        return offset % 8 == 0 && offset >= sizeof(FileHeader) && offset <= size &&
               count <= (size - offset) / entry;
    };
    if (!fits(h.namesOffset, h.namesCount, sizeof(NameEntry)) ||
        !fits(h.codesOffset, h.codesCount, sizeof(CodeEntry)) ||
        !fits(h.nameFencesOffset, FenceCount(h.namesCount), sizeof(uint64_t)) ||
        !fits(h.codeFencesOffset, FenceCount(h.codesCount), sizeof(uint64_t)))
        return std::nullopt;
    ix.kind_ = kind;
    ix.recordCount_ = table.RecordCount();
    ix.names_ = reinterpret_cast<const NameEntry*>(ix.mapped_.Data() + h.namesOffset);
    ix.nameCount_ = h.namesCount;
    ix.codes_ = reinterpret_cast<const CodeEntry*>(ix.mapped_.Data() + h.codesOffset);
    ix.codeCount_ = h.codesCount;
    ix.nameFences_ = reinterpret_cast<const uint64_t*>(ix.mapped_.Data() + h.nameFencesOffset);
    ix.codeFences_ = reinterpret_cast<const uint64_t*>(ix.mapped_.Data() + h.codeFencesOffset);
    return ix;
}

void TableIndex::Write(const fs::path& file, const dbf::Table& table) const {
    FileHeader h;
    if (!Identify(table, kind_, h))
        throw dbf::Error("Не найден файл КЛАДР " + table.Path().string());
    h.namesOffset = sizeof(FileHeader);
    h.namesCount = nameCount_;
    h.codesOffset = h.namesOffset + nameCount_ * sizeof(NameEntry);
    h.codesCount = codeCount_;
    h.nameFencesOffset = h.codesOffset + codeCount_ * sizeof(CodeEntry);
    h.codeFencesOffset = h.nameFencesOffset + FenceCount(nameCount_) * sizeof(uint64_t);
    nvfs::ReplacementFile out(file.string());
    nvfs::IoError e = out.Open();
    if (!e) e = out.Write({reinterpret_cast<const char*>(&h), sizeof h});
    if (!e) e = out.Write({reinterpret_cast<const char*>(names_), nameCount_ * sizeof(NameEntry)});
    if (!e) e = out.Write({reinterpret_cast<const char*>(codes_), codeCount_ * sizeof(CodeEntry)});
    if (!e)
        e = out.Write({reinterpret_cast<const char*>(nameFences_),
                       FenceCount(nameCount_) * sizeof(uint64_t)});
    if (!e)
        e = out.Write({reinterpret_cast<const char*>(codeFences_),
                       FenceCount(codeCount_) * sizeof(uint64_t)});
    if (!e) e = out.Commit();
    if (e)
        throw dbf::Error("Не удалось записать индекс КЛАДР " + file.string() + ": " + e.Reason() +
                         " (" + nvfs::OpName(e.op) + ")");
}

std::span<const NameEntry> TableIndex::FindNames(uint64_t key) const {
    return EqualRange(names_, nameCount_, nameFences_, key, NameKeyOf);
}

std::span<const CodeEntry> TableIndex::FindCodes(uint64_t code) const {
    return EqualRange(codes_, codeCount_, codeFences_, code, CodeKeyOf);
}

}  // namespace kladr
