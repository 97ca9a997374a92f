// FoxPro compound index files (.cdx): reading the tags of a file made by any program, searching
// them, and building a tag into a book's .cdx file.
//
// What a caller may rely on:
// - Open reads the tag directory and every tag header and checks them against the file's size;
//   every page is checked before it is read (bounds, key counts, compressed entries), so a broken
//   file gives dbf::Error naming the file, never a read past its end or an endless walk.
// - Keys are raw bytes in the table's code page (character keys) or FoxPro's 8-byte sortable
//   form of a double (numbers, dates as Julian days), compared as bytes, as FoxPro does. Keys of
//   deleted records are in the index like any other: the caller checks the deletion flag (Book
//   does).
// - A .cdx file is never written except by BuildTag, which writes a complete new file under a
//   temporary name and renames it into place, keeping every other tag of the old file (a file
//   that cannot be read is replaced). An open CompoundIndex keeps reading the file it opened.
// - The files BuildTag writes are read by independent readers (DBD::XBase's index_dump lists the
//   same tags, keys and record numbers).
// - Seek decodes each leaf page it searches once, into a copy kept with the CompoundIndex
//   (bounded in size; past the bound leaves are scanned in place), and finds keys in it by
//   binary search. A leaf whose decoding fails, or whose keys are out of order, is read in place
//   as before, so answers and errors are the same either way. Searches from several threads
//   share the copies safely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/MappedFile.h"

namespace dbf {

class Table;

enum class SeekMode {
    Exact,   // the whole key; a shorter key is padded with the fill byte (blank for text)
    Prefix,  // every key that begins with the given bytes
};

struct TagInfo {
    std::string name;  // upper case
    std::string keyExpression;
    std::string forExpression;  // empty when the tag has no FOR condition
    uint16_t keyLength = 0;
    bool unique = false;
    bool descending = false;
    uint32_t headerOffset = 0;
    uint32_t rootOffset = 0;
};

struct TagDefinition {
    std::string name;  // up to 10 letters, digits or "_"; stored in upper case
    std::string keyExpression;
    std::string forExpression;  // optional
    bool unique = false;
    bool descending = false;
};

class CompoundIndex;
struct DecodedLeaf;
class LeafCache;

// A position in one tag, walking keys in the tag's order. A cursor made by Seek stops (Valid()
// turns false) at the first key that no longer matches. It reads the index it came from, which
// must outlive it.
class IndexCursor {
public:
    IndexCursor() = default;
    bool Valid() const { return valid_; }
    std::string_view Key() const { return key_; }  // keyLength bytes
    uint32_t RecNo() const { return recno_; }
    void Next();

private:
    friend class CompoundIndex;
    bool LoadLeaf(uint32_t offset);
    bool DecodeCurrent();
    // Moves to the first key >= target in ascending order, from the current leaf on.
    void ScanTo(std::string_view target);
    // Seeks `target` in the decoded copies of the leaves from `offset` on. Returns the offset of
    // the leaf from which the search must go on in place, or 0xFFFFFFFF when it is done.
    uint32_t SeekDecoded(uint32_t offset, std::string_view target);
    bool Matches() const;
    [[noreturn]] void Corrupt(const std::string& what) const;

    const CompoundIndex* index_ = nullptr;
    // The decoded leaf the cursor is in; nullptr while it reads the page in place (page_).
    const DecodedLeaf* leaf_ = nullptr;
    const unsigned char* page_ = nullptr;
    uint32_t pageOffset_ = 0;
    uint16_t keyLength_ = 0;
    char fill_ = ' ';
    bool descending_ = false;
    bool valid_ = false;
    // The current leaf's decoding parameters.
    uint16_t count_ = 0;
    uint16_t entry_ = 0;
    uint8_t bytesPerEntry_ = 0;
    uint8_t recBits_ = 0, dupBits_ = 0;
    uint32_t recMask_ = 0;
    uint8_t dupMask_ = 0, trailMask_ = 0;
    size_t poolEnd_ = 0;
    size_t leavesVisited_ = 0;
    std::string key_;
    uint32_t recno_ = 0;
    size_t lastDup_ = 0;
    // What a Seek cursor must keep matching; empty for a cursor over the whole tag.
    std::string match_;
    bool bounded_ = false;
    bool exact_ = false;
};

class CompoundIndex {
public:
    static CompoundIndex Open(const std::filesystem::path& path);

    CompoundIndex(CompoundIndex&&) noexcept;
    CompoundIndex& operator=(CompoundIndex&&) noexcept;
    ~CompoundIndex();

    const std::filesystem::path& Path() const { return path_; }
    const std::vector<TagInfo>& Tags() const { return tags_; }
    // The tag named `name` (letter case ignored); nullptr when there is none.
    const TagInfo* FindTag(std::string_view name) const;

    // The first key of `tag` that matches `key` as `mode` says, walking on while keys match.
    // `fill` is the byte that pads keys: blank for text keys, NUL for numbers and dates.
    IndexCursor Seek(const TagInfo& tag, std::string_view key, SeekMode mode,
                     char fill = ' ') const;
    // Every key of the tag in order.
    IndexCursor First(const TagInfo& tag, char fill = ' ') const;

    // Builds `def` over every record of `table` (deleted ones included, as FoxPro does) into the
    // compound index file `cdxPath`, keeping the file's other tags.
    static void BuildTag(const Table& table, const std::filesystem::path& cdxPath,
                         const TagDefinition& def);

    // FoxPro's sortable 8-byte form of a number (dates: their Julian day number).
    static std::string EncodeNumberKey(double v);
    static double DecodeNumberKey(std::string_view key);

private:
    friend class IndexCursor;
    CompoundIndex();
    [[noreturn]] void Corrupt(const std::string& what) const;
    inline const unsigned char* PageAt(uint32_t offset) const;
    TagInfo ReadTagHeader(const std::string& name, uint32_t offset) const;
    IndexCursor Descend(uint32_t root, uint16_t keyLength, bool descending, std::string_view target,
                        char fill) const;

    std::filesystem::path path_;
    MappedFile file_;
    std::vector<TagInfo> tags_;
    // Leaves decoded by searches, shared by every cursor of this index.
    std::unique_ptr<LeafCache> leaves_;
};

}  // namespace dbf
