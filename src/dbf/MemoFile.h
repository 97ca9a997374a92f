// The memo file of a table: the texts (and pictures) of its memo fields, kept outside the records,
// which hold only the number of the block where each memo starts. FoxPro keeps them in BOOK.FPT,
// dBase III and IV in BOOK.DBT.
//
// What a caller may rely on:
// - Open maps the file and checks its 512-byte header: the block size of a FoxPro file (bytes
//   6-7, big-endian, at least 1), of a dBase IV file (bytes 20-21, little-endian; 0 means 512),
//   and dBase III's fixed 512 bytes.
// - Read(block) gives the bytes of the memo that starts at block `block` (0: no memo, ""), as a
//   view into the mapping, valid while the MemoFile lives:
//     FoxPro    a block header of type and length (big-endian), then `length` bytes;
//     dBase IV  FF FF 08 00 and a little-endian length that counts those 8 bytes, then the text,
//               which ends there or at a 0x1A before it;
//     dBase III (and a block of a .dbt without that header) text up to the first 0x1A, or up to
//               the end of the file when it has none.
// - A block inside the header or past the end of the file, and a length that runs past the end,
//   throw dbf::Error naming the memo file and the block: nothing is read outside the file.
// - Reads may run on several threads at once (the mapping is read-only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dbf/MappedFile.h"

namespace dbf {

class MemoFile {
public:
    enum class Kind { FoxPro, DBase3, DBase4 };

    static MemoFile Open(const std::filesystem::path& path, Kind kind);

    MemoFile(MemoFile&&) noexcept = default;
    MemoFile& operator=(MemoFile&&) noexcept = default;

    const std::filesystem::path& Path() const { return path_; }
    Kind GetKind() const { return kind_; }
    uint32_t BlockSize() const { return blockSize_; }

    std::string_view Read(uint32_t block) const;

private:
    MemoFile() = default;
    [[noreturn]] void Fail(const std::string& what) const;

    std::filesystem::path path_;
    MappedFile file_;
    Kind kind_ = Kind::FoxPro;
    uint32_t blockSize_ = 512;
};

// The block number a memo field holds: ten ASCII digits (dBase, FoxPro 2.x) or, in a Visual
// FoxPro table, a 4-byte little-endian integer. nullopt for no memo (blanks, 0) and for bytes
// that are no number.
std::optional<uint32_t> ParseMemoBlock(std::string_view bytes, bool binary);

}  // namespace dbf
