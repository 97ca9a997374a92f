// Building tags: evaluates the key expression over the table, sorts the keys and writes the
// whole compound index file anew (the other tags' keys are carried over from the old file).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "dbf/CompoundIndex.h"
#include "dbf/Error.h"
#include "dbf/Expression.h"
#include "dbf/Table.h"
#include "platform/fs/FileSystem.h"

namespace dbf {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kPage = 512;
constexpr size_t kLeafSpace = kPage - 24;

using Page = std::array<unsigned char, kPage>;

void Put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void PutBE32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

int BitsFor(uint64_t v) {
    int b = 1;
    while (b < 64 && (v >> b) != 0) ++b;
    return b;
}

// The keys of one tag in their final order: keyLength bytes each, with their record numbers.
struct KeySet {
    uint16_t keyLength = 0;
    char fill = ' ';
    std::string keys;
    std::vector<uint32_t> recnos;
    size_t Size() const { return recnos.size(); }
    std::string_view Key(size_t i) const {
        return std::string_view(keys).substr(i * keyLength, keyLength);
    }
};

struct TagToWrite {
    TagInfo info;  // name, expressions, unique, descending
    uint8_t options = 0x60;
    KeySet keys;
};

// Lays one B-tree out from `firstOffset` on, leaves first, then each interior level, the root
// last; returns its pages and sets `root`.
std::vector<Page> LayTree(const KeySet& ks, uint32_t firstOffset, uint32_t& root) {
    const size_t kl = ks.keyLength;
    const int dtBits = BitsFor(kl);
    uint32_t maxRec = 0;
    for (uint32_t r : ks.recnos) maxRec = std::max(maxRec, r);
    const int needRec = BitsFor(maxRec);
    int bpe = std::max(3, (needRec + 2 * dtBits + 7) / 8);
    const int recBits = bpe * 8 - 2 * dtBits;
    const uint64_t recMask64 = recBits >= 64 ? ~0ull : ((1ull << recBits) - 1);
    const uint32_t recMask = static_cast<uint32_t>(std::min<uint64_t>(recMask64, 0xFFFFFFFFull));
    const uint8_t dtMask = static_cast<uint8_t>((1u << dtBits) - 1);

    struct Child {
        uint32_t offset;
        size_t last;  // index of the last key below it
    };
    std::vector<Page> pages;
    std::vector<Child> level;

    auto trailOf = [&](std::string_view k) {
        size_t t = 0;
        while (t < kl && k[kl - 1 - t] == ks.fill) ++t;
        return t;
    };

    // Leaves.
    size_t i = 0;
    do {
        Page p{};
        size_t used = 0, count = 0, poolEnd = kPage;
        size_t prevTrail = kl;
        std::string_view prev;
        const size_t first = i;
        while (i < ks.Size()) {
            std::string_view k = ks.Key(i);
            const size_t trail = trailOf(k);
            size_t dup = 0;
            if (count > 0) {
                // Never share bytes that the previous key has only as fill: some readers rebuild
                // those as NULs whatever the fill is.
                const size_t limit = std::min(kl - prevTrail, kl - trail);
                while (dup < limit && k[dup] == prev[dup]) ++dup;
            }
            const size_t take = kl - dup - trail;
            if (used + bpe + take > kLeafSpace) break;
            uint64_t item = (static_cast<uint64_t>(ks.recnos[i]) & recMask64) |
                            (static_cast<uint64_t>(dup) << recBits) |
                            (static_cast<uint64_t>(trail) << (recBits + dtBits));
            unsigned char* e = p.data() + 24 + count * bpe;
            for (int b = 0; b < bpe; ++b) e[b] = static_cast<unsigned char>(item >> (8 * b));
            poolEnd -= take;
            std::memcpy(p.data() + poolEnd, k.data() + dup, take);
            used += bpe + take;
            ++count;
            prev = k;
            prevTrail = trail;
            ++i;
        }
        if (count == 0 && i < ks.Size()) throw Error("ключ не помещается на страницу индекса");
        Put16(p.data(), 2);
        Put16(p.data() + 2, static_cast<uint32_t>(count));
        Put16(p.data() + 12, static_cast<uint32_t>(kLeafSpace - used));
        Put32(p.data() + 14, recMask);
        p[18] = dtMask;
        p[19] = dtMask;
        p[20] = static_cast<unsigned char>(recBits);
        p[21] = static_cast<unsigned char>(dtBits);
        p[22] = static_cast<unsigned char>(dtBits);
        p[23] = static_cast<unsigned char>(bpe);
        level.push_back(
            {firstOffset + static_cast<uint32_t>(pages.size() * kPage), count ? i - 1 : 0});
        pages.push_back(p);
        (void)first;
    } while (i < ks.Size());

    auto link = [&](size_t from, size_t n) {
        for (size_t j = 0; j < n; ++j) {
            unsigned char* p = pages[from + j].data();
            Put32(p + 4,
                  j == 0 ? kNone : firstOffset + static_cast<uint32_t>((from + j - 1) * kPage));
            Put32(p + 8,
                  j + 1 == n ? kNone : firstOffset + static_cast<uint32_t>((from + j + 1) * kPage));
        }
    };
    size_t levelStart = 0;
    link(levelStart, level.size());

    // Interior levels: each entry is the last key of its child, that key's record and the child.
    const size_t perNode = (kPage - 12) / (kl + 8);
    while (level.size() > 1) {
        std::vector<Child> up;
        levelStart = pages.size();
        for (size_t j = 0; j < level.size(); j += perNode) {
            Page p{};
            const size_t n = std::min(perNode, level.size() - j);
            Put16(p.data(), 0);
            Put16(p.data() + 2, static_cast<uint32_t>(n));
            for (size_t k = 0; k < n; ++k) {
                const Child& ch = level[j + k];
                unsigned char* e = p.data() + 12 + k * (kl + 8);
                std::memcpy(e, ks.Key(ch.last).data(), kl);
                PutBE32(e + kl, ks.recnos[ch.last]);
                PutBE32(e + kl + 4, ch.offset);
            }
            up.push_back(
                {firstOffset + static_cast<uint32_t>(pages.size() * kPage), level[j + n - 1].last});
            pages.push_back(p);
        }
        link(levelStart, up.size());
        level = std::move(up);
    }
    root = level.front().offset;
    pages.back()[0] |= 1;  // the root is the page laid last
    return pages;
}

// The 1024-byte header of a tag (or of the tag directory at offset 0).
std::array<unsigned char, 2 * kPage> TagHeader(uint32_t root, uint16_t keyLength, uint8_t options,
                                               bool descending, const std::string& key,
                                               const std::string& forExpr) {
    std::array<unsigned char, 2 * kPage> h{};
    Put32(h.data(), root);
    Put32(h.data() + 4, kNone);
    Put16(h.data() + 12, keyLength);
    h[14] = options;
    h[15] = 1;
    Put16(h.data() + 502, descending ? 1 : 0);
    if (!key.empty() || !forExpr.empty()) {
        const size_t keyLen = key.size() + 1, forLen = forExpr.size() + 1;
        Put16(h.data() + 504, static_cast<uint32_t>(keyLen));  // where the FOR expression starts
        Put16(h.data() + 506, static_cast<uint32_t>(forLen));
        Put16(h.data() + 508, 0);
        Put16(h.data() + 510, static_cast<uint32_t>(keyLen));
        std::memcpy(h.data() + kPage, key.data(), key.size());
        std::memcpy(h.data() + kPage + keyLen, forExpr.data(), forExpr.size());
    }
    return h;
}

void SortKeys(KeySet& ks, bool descending, bool unique) {
    std::vector<uint32_t> order(ks.Size());
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        int r = ks.Key(a).compare(ks.Key(b));
        if (r != 0) return descending ? r > 0 : r < 0;
        return ks.recnos[a] < ks.recnos[b];
    });
    KeySet out;
    out.keyLength = ks.keyLength;
    out.fill = ks.fill;
    out.keys.reserve(ks.keys.size());
    out.recnos.reserve(ks.recnos.size());
    for (uint32_t j : order) {
        if (unique && !out.recnos.empty() && out.Key(out.Size() - 1) == ks.Key(j)) continue;
        out.keys.append(ks.Key(j));
        out.recnos.push_back(ks.recnos[j]);
    }
    ks = std::move(out);
}

std::string UpperName(const std::string& name, const std::filesystem::path& cdx) {
    std::string up;
    for (unsigned char c : name) {
        if (!(std::isalnum(c) || c == '_') || c >= 0x80)
            throw Error("Недопустимое имя тега «" + name + "» для индексного файла " +
                        cdx.string());
        up += static_cast<char>(std::toupper(c));
    }
    if (up.empty() || up.size() > 10)
        throw Error("Имя тега «" + name + "» должно быть от 1 до 10 знаков (индексный файл " +
                    cdx.string() + ")");
    return up;
}

char FillFor(ValueType t) { return t == ValueType::Numeric || t == ValueType::Date ? '\0' : ' '; }

}  // namespace

void CompoundIndex::BuildTag(const Table& table, const std::filesystem::path& cdxPath,
                             const TagDefinition& def) {
    TagToWrite tag;
    tag.info.name = UpperName(def.name, cdxPath);
    tag.info.keyExpression = def.keyExpression;
    tag.info.forExpression = def.forExpression;
    tag.info.unique = def.unique;
    tag.info.descending = def.descending;
    tag.options = static_cast<uint8_t>(0x60 | (def.unique ? 0x01 : 0) |
                                       (def.forExpression.empty() ? 0 : 0x08));

    const std::string where =
        " (тег " + tag.info.name + ", индексный файл " + cdxPath.string() + ")";
    Expression key = [&] {
        try {
            return Expression::Compile(def.keyExpression, table);
        } catch (const Error& e) {
            throw Error(e.what() + where);
        }
    }();
    std::optional<Expression> cond;
    if (!def.forExpression.empty()) {
        try {
            cond.emplace(Expression::Compile(def.forExpression, table));
        } catch (const Error& e) {
            throw Error(e.what() + where);
        }
        if (cond->Type() != ValueType::Logical) throw Error("Условие FOR не логическое" + where);
    }

    const ValueType type = key.Type();
    KeySet& ks = tag.keys;
    ks.fill = FillFor(type);
    if (type == ValueType::Numeric || type == ValueType::Date) {
        ks.keyLength = 8;
    } else if (type == ValueType::Logical) {
        ks.keyLength = 1;
    } else if (key.Width() >= 0) {
        ks.keyLength = static_cast<uint16_t>(std::max(1, key.Width()));
    } else {
        // A key of varying width (ALLTRIM) takes the widest value, as no record may be cut.
        size_t w = 1;
        for (uint32_t r = 1; r <= table.RecordCount(); ++r) {
            if (cond && !cond->Evaluate(table, r).logical) continue;
            w = std::max(w, key.Evaluate(table, r).text.size());
        }
        ks.keyLength = static_cast<uint16_t>(std::min<size_t>(w, 241));
    }
    if (ks.keyLength > 240) throw Error("Ключ длиннее 240 байт" + where);
    tag.info.keyLength = ks.keyLength;

    ks.keys.reserve(static_cast<size_t>(table.RecordCount()) * ks.keyLength);
    std::string k;
    for (uint32_t r = 1; r <= table.RecordCount(); ++r) {
        if (cond && !cond->Evaluate(table, r).logical) continue;
        const Value& v = key.Evaluate(table, r);
        switch (type) {
            case ValueType::Character:
                k.assign(v.text.substr(0, ks.keyLength));
                k.resize(ks.keyLength, ' ');
                break;
            case ValueType::Numeric: k = EncodeNumberKey(v.number); break;
            case ValueType::Date: k = EncodeNumberKey(v.date.julian); break;
            case ValueType::Logical: k = v.logical ? "T" : "F"; break;
        }
        ks.keys += k;
        ks.recnos.push_back(r);
    }
    SortKeys(ks, def.descending, def.unique);

    // Carry the other tags over from the old file, keys and all. Their fill byte follows their
    // key type, which only their expression over this table tells.
    std::vector<TagToWrite> all;
    if (nvfs::Exists(cdxPath.string())) {
        std::optional<CompoundIndex> old;
        try {
            old.emplace(Open(cdxPath));
        } catch (const Error&) {
            // An unreadable file cannot be served anyway: the build replaces it.
        }
        if (old) {
            for (const TagInfo& t : old->Tags()) {
                if (t.name == tag.info.name) continue;
                TagToWrite keep;
                keep.info = t;
                keep.options = static_cast<uint8_t>(0x60 | (t.unique ? 0x01 : 0) |
                                                    (t.forExpression.empty() ? 0 : 0x08));
                keep.keys.keyLength = t.keyLength;
                try {
                    keep.keys.fill = FillFor(Expression::Compile(t.keyExpression, table).Type());
                } catch (const Error&) {
                    keep.keys.fill = ' ';
                }
                for (IndexCursor c = old->First(t, keep.keys.fill); c.Valid(); c.Next()) {
                    keep.keys.keys.append(c.Key());
                    keep.keys.recnos.push_back(c.RecNo());
                }
                all.push_back(std::move(keep));
            }
        }
    }
    all.push_back(std::move(tag));
    std::sort(all.begin(), all.end(),
              [](const TagToWrite& a, const TagToWrite& b) { return a.info.name < b.info.name; });

    // Layout: the directory header, then each tag's header and pages, then the directory's pages.
    std::vector<unsigned char> file(2 * kPage, 0);
    KeySet dir;
    dir.keyLength = 10;
    dir.fill = ' ';
    for (TagToWrite& t : all) {
        const uint32_t headerAt = static_cast<uint32_t>(file.size());
        uint32_t root = 0;
        std::vector<Page> pages = LayTree(t.keys, headerAt + 2 * kPage, root);
        auto h = TagHeader(root, t.keys.keyLength, t.options, t.info.descending,
                           t.info.keyExpression, t.info.forExpression);
        file.insert(file.end(), h.begin(), h.end());
        for (const Page& p : pages) file.insert(file.end(), p.begin(), p.end());
        std::string name = t.info.name;
        name.resize(10, ' ');
        dir.keys += name;
        dir.recnos.push_back(headerAt);
        if (file.size() > 0xFFFFFFFFull - 1024 * 1024)
            throw Error("Индексный файл слишком велик" + where);
    }
    uint32_t dirRoot = 0;
    std::vector<Page> dirPages = LayTree(dir, static_cast<uint32_t>(file.size()), dirRoot);
    for (const Page& p : dirPages) file.insert(file.end(), p.begin(), p.end());
    auto dh = TagHeader(dirRoot, 10, 0xE0, false, "", "");
    std::memcpy(file.data(), dh.data(), dh.size());

    const nvfs::IoError e = nvfs::ReplaceFile(
        cdxPath.string(),
        std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    if (e.op == nvfs::Op::Open && e)
        throw Error("Не удалось создать файл рядом с " + cdxPath.string() + ": " + e.Reason());
    if (e) throw Error("Ошибка записи индексного файла " + cdxPath.string() + ": " + e.Reason());
}

}  // namespace dbf
