#include "dbf/Book.h"

#include "dbf/Error.h"
#include "platform/vcl/FileNames.h"

namespace dbf {

Book Book::Open(const std::filesystem::path& dbfPath, const OpenOptions& options) {
    Book b(Table::Open(dbfPath, options));
    std::filesystem::path cdx = dbfPath;
    cdx.replace_extension(".cdx");
    const std::string dir =
        dbfPath.has_parent_path() ? dbfPath.parent_path().string() : std::string();
    std::string found = vcl::FindFileNoCase(dir, cdx.filename().string());
    b.indexPath_ = found.empty() ? cdx : std::filesystem::path(found);
    if (!found.empty()) b.LoadIndex();
    return b;
}

void Book::LoadIndex() {
    index_.emplace(CompoundIndex::Open(indexPath_));
    kinds_.clear();
    for (const TagInfo& t : index_->Tags()) {
        TagKind k;
        try {
            k.type = Expression::Compile(t.keyExpression, table_).Type();
        } catch (const Error&) {
            k.type = ValueType::Character;
        }
        kinds_.push_back(k);
    }
}

bool Book::HasTag(std::string_view tag) const { return index_ && index_->FindTag(tag); }

const TagInfo& Book::RequireTag(std::string_view tag, size_t& slot) const {
    const TagInfo* t = index_ ? index_->FindTag(tag) : nullptr;
    if (!t)
        throw Error("В индексном файле " + indexPath_.string() + " нет тега " + std::string(tag) +
                    (index_ ? std::string() : std::string(" (файла нет)")));
    slot = static_cast<size_t>(t - index_->Tags().data());
    return *t;
}

void Book::Matches::SkipDeleted() {
    while (cursor_.Valid()) {
        const uint32_t r = cursor_.RecNo();
        // An index may name records that the table no longer holds (a table cut short): skip them.
        if (r >= 1 && r <= table_->RecordCount()) {
            // The record is usually not in the cache, and it spans two or three lines: ask for all
            // of them now, so that the condition and the result expression, which read further
            // into it, do not wait for a second miss after the deletion flag's.
            const std::string_view rec = table_->Record(r);
            for (size_t at = 64; at < rec.size(); at += 64) __builtin_prefetch(rec.data() + at);
            __builtin_prefetch(rec.data() + rec.size() - 1);
            if (rec[0] != '*') return;
        }
        cursor_.Next();
    }
}

void Book::Matches::Next() {
    cursor_.Next();
    SkipDeleted();
}

Book::Matches Book::Seek(std::string_view tag, std::string_view keyUtf8, SeekMode mode) const {
    size_t slot = 0;
    const TagInfo& t = RequireTag(tag, slot);
    Matches m;
    m.table_ = &table_;
    switch (kinds_[slot].type) {
        case ValueType::Character: {
            // Codes are ASCII, which every code page keeps as it is: no conversion needed.
            bool ascii = true;
            for (char ch : keyUtf8) ascii &= static_cast<unsigned char>(ch) < 0x80;
            m.cursor_ =
                ascii ? index_->Seek(t, keyUtf8, mode, ' ')
                      : index_->Seek(t, nvlocale::FromUtf8(keyUtf8, table_.CodePage()), mode, ' ');
            break;
        }
        case ValueType::Logical:
            m.cursor_ = index_->Seek(t, ParseLogical(keyUtf8).value_or(false) ? "T" : "F",
                                     SeekMode::Exact, ' ');
            break;
        case ValueType::Numeric: {
            auto v = ParseNumber(keyUtf8);
            if (!v) return m;  // no number matches a key that is not one
            m.cursor_ = index_->Seek(t, CompoundIndex::EncodeNumberKey(*v), SeekMode::Exact, '\0');
            break;
        }
        case ValueType::Date: {
            auto d = Date::ParseDtos(keyUtf8);
            if (!d) return m;
            m.cursor_ =
                index_->Seek(t, CompoundIndex::EncodeNumberKey(d->julian), SeekMode::Exact, '\0');
            break;
        }
    }
    m.SkipDeleted();
    return m;
}

std::optional<uint32_t> Book::Find(std::string_view tag, std::string_view keyUtf8,
                                   const Expression* condition, SeekMode mode) const {
    for (Matches m = Seek(tag, keyUtf8, mode); m.Valid(); m.Next())
        if (!condition || condition->IsTrue(table_, m.RecNo())) return m.RecNo();
    return std::nullopt;
}

void Book::BuildTag(const TagDefinition& def) {
    CompoundIndex::BuildTag(table_, indexPath_, def);
    LoadIndex();
}

}  // namespace dbf
