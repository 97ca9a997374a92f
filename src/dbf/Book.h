// A reference book: a DBF table with the compound index file beside it (BOOK.DBF and BOOK.cdx,
// found whatever the letter case on disk), searched by tag and key.
//
// What a caller may rely on:
// - Open opens the table and, when it exists, its .cdx; a book without an index can still be
//   read, and BuildTag creates the index.
// - Seek takes the key as UTF-8 text and converts it to the form the tag's key has (the table's
//   code page for text, FoxPro's number form for numeric and date keys, dates as YYYYMMDD); it
//   yields record numbers of live records only, in index order. An unknown tag throws
//   dbf::Error naming the tag and the file.
// - The key type of each tag comes from compiling its key expression over the table; a tag whose
//   expression we cannot compile is searched as a text key.
// - A Book is move-only; searches on one Book may run on several threads at once (each Seek has
//   its own cursor); BuildTag may not run at the same time as anything else on the Book.
// - A Matches refers to its Book: keep the Book in place (not moved, no BuildTag) while it lives.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/CompoundIndex.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"

namespace dbf {

class Book {
public:
    static Book Open(const std::filesystem::path& dbfPath, const OpenOptions& options = {});

    Book(Book&&) noexcept = default;
    Book& operator=(Book&&) noexcept = default;

    const Table& GetTable() const { return table_; }
    const std::filesystem::path& Path() const { return table_.Path(); }
    // The .cdx beside the table: the file found on disk, else the name BuildTag will create
    // (the table's name with the extension ".cdx").
    const std::filesystem::path& IndexPath() const { return indexPath_; }
    const CompoundIndex* Index() const { return index_ ? &*index_ : nullptr; }
    bool HasTag(std::string_view tag) const;

    // Record numbers of the live records whose key matches, in index order.
    class Matches {
    public:
        bool Valid() const { return cursor_.Valid(); }
        uint32_t RecNo() const { return cursor_.RecNo(); }
        std::string_view Key() const { return cursor_.Key(); }
        void Next();

        class iterator {
        public:
            uint32_t operator*() const { return m_->RecNo(); }
            iterator& operator++() {
                m_->Next();
                return *this;
            }
            bool operator!=(const iterator&) const { return m_ && m_->Valid(); }

        private:
            friend class Matches;
            explicit iterator(Matches* m) : m_(m) {}
            Matches* m_;
        };
        iterator begin() { return iterator(this); }
        iterator end() { return iterator(nullptr); }

    private:
        friend class Book;
        void SkipDeleted();
        const Table* table_ = nullptr;
        IndexCursor cursor_;
    };

    Matches Seek(std::string_view tag, std::string_view keyUtf8,
                 SeekMode mode = SeekMode::Exact) const;
    // The first live record of Seek for which `condition` (a logical expression compiled over
    // this table) is true; nullopt when there is none.
    std::optional<uint32_t> Find(std::string_view tag, std::string_view keyUtf8,
                                 const Expression* condition = nullptr,
                                 SeekMode mode = SeekMode::Exact) const;

    // Builds the tag into the book's .cdx (keeping its other tags) and reopens the index.
    void BuildTag(const TagDefinition& def);

private:
    explicit Book(Table table) : table_(std::move(table)) {}
    void LoadIndex();
    struct TagKind {
        ValueType type = ValueType::Character;
    };
    const TagInfo& RequireTag(std::string_view tag, size_t& slot) const;

    Table table_;
    std::filesystem::path indexPath_;
    std::optional<CompoundIndex> index_;
    std::vector<TagKind> kinds_;  // parallel to index_->Tags()
};

}  // namespace dbf
