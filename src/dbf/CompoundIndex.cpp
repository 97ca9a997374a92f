#include "dbf/CompoundIndex.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "dbf/Error.h"

namespace dbf {

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr size_t kPage = 512;
constexpr int kMaxDepth = 64;
// How many bytes of decoded leaves one index keeps; searches past that scan leaves in place.
constexpr size_t kLeafCacheBytes = size_t(32) << 20;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t BE32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// memcmp's sign for the short keys of index pages, without a library call: eight bytes at a
// time, the first differing word compared as a big-endian number.
inline int CompareBytes(const unsigned char* a, const unsigned char* b, size_t n) {
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            x = __builtin_bswap64(x);
            y = __builtin_bswap64(y);
#endif
            return x < y ? -1 : 1;
        }
    }
    for (; n > 0; ++a, ++b, --n)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

int CompareKey(const char* key, std::string_view target, size_t keyLength, bool descending) {
    if (target.empty()) return 0;  // the empty key is where every walk from the start begins
    const int r = CompareBytes(reinterpret_cast<const unsigned char*>(key),
                               reinterpret_cast<const unsigned char*>(target.data()),
                               std::min(target.size(), keyLength));
    return descending ? -r : r;
}

// Asks for every line of a page at once: a binary search over an interior page, and a scan of
// a leaf from both ends (entries at the front, key bytes at the back), would otherwise wait for
// its lines one by one.
inline void PrefetchPage(const unsigned char* page) {
    for (size_t at = 0; at < kPage; at += 64) __builtin_prefetch(page + at);
}

// The little-endian entry `i` of a leaf page (bytesPerEntry 1..8, checked by the caller).
inline uint64_t EntryAt(const unsigned char* page, size_t i, unsigned bytesPerEntry) {
    const size_t at = 24 + i * bytesPerEntry;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (at + 8 <= kPage) {
        uint64_t v;
        std::memcpy(&v, page + at, 8);
        return bytesPerEntry >= 8 ? v : v & ((uint64_t(1) << (8 * bytesPerEntry)) - 1);
    }
#endif
    uint64_t v = 0;
    for (size_t b = bytesPerEntry; b-- > 0;) v = (v << 8) | page[at + b];
    return v;
}

// A C string inside the expression pool, never past its end.
std::string PoolString(const unsigned char* pool, size_t from) {
    if (from >= kPage) return {};
    size_t n = 0;
    while (from + n < kPage && pool[from + n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(pool + from), n);
}

}  // namespace

// ---- Decoded leaves ------------------------------------------------------------------------

// A leaf page decoded whole: its keys in order, each keyLength bytes with the trailing bytes
// filled in, each after its record number (a search that ends on a key finds its number in the
// same cache line), and the page to its right. Immutable once published.
struct DecodedLeaf {
    uint32_t right = kNone;
    uint16_t count = 0;
    uint16_t keyLength = 0;
    char fill = ' ';
    bool ascending = true;   // no key is below the one before it
    bool descending = true;  // no key is above the one before it
    // `count` entries follow: a record number (4 bytes, native order), then the key.
    size_t Stride() const { return size_t(4) + keyLength; }
    unsigned char* Entries() { return reinterpret_cast<unsigned char*>(this + 1); }
    const unsigned char* Entries() const {
        return reinterpret_cast<const unsigned char*>(this + 1);
    }
    const char* Key(size_t i) const {
        return reinterpret_cast<const char*>(Entries() + i * Stride() + 4);
    }
    uint32_t RecNo(size_t i) const {
        uint32_t r;
        std::memcpy(&r, Entries() + i * Stride(), 4);
        return r;
    }
};

namespace {

// Marks a page that is read in place: not a leaf, a header or entry that fails the checks, a
// first key that takes bytes from another page's key.
const DecodedLeaf kInPlace{};

}  // namespace

// The decoded leaves of one index, one slot per 512-byte page of the file. A slot is filled once
// (the first search that needs the leaf decodes it; when two race, the second frees its copy) and
// stays until the index is closed, so a cursor may keep a pointer into it.
class LeafCache {
public:
    explicit LeafCache(size_t pages)
        : slots_(std::make_unique<std::atomic<const DecodedLeaf*>[]>(pages)), pages_(pages) {}
    LeafCache(const LeafCache&) = delete;
    LeafCache& operator=(const LeafCache&) = delete;
    ~LeafCache() {
        for (size_t i = 0; i < pages_; ++i) Free(slots_[i].load(std::memory_order_relaxed));
    }

    // The decoded leaf at `offset` of `file` for keys of `keyLength` bytes padded with `fill`;
    // nullptr when the page must be read in place (see kInPlace; also past the size bound, or
    // when the page was decoded for another key length or fill byte).
    const DecodedLeaf* Get(const unsigned char* file, uint32_t offset, uint16_t keyLength,
                           char fill) {
        if (offset % kPage != 0 || offset / kPage >= pages_) return nullptr;
        std::atomic<const DecodedLeaf*>& slot = slots_[offset / kPage];
        const DecodedLeaf* leaf = slot.load(std::memory_order_acquire);
        if (!leaf) {
            leaf = Decode(file + offset, keyLength, fill);
            if (!leaf) return nullptr;
            const DecodedLeaf* published = nullptr;
            if (!slot.compare_exchange_strong(published, leaf, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
                Free(leaf);
                leaf = published;
            }
        }
        if (leaf == &kInPlace || leaf->keyLength != keyLength || leaf->fill != fill) return nullptr;
        return leaf;
    }

private:
    static size_t SizeOf(size_t count, size_t keyLength) {
        return sizeof(DecodedLeaf) + count * (4 + keyLength);
    }

    void Free(const DecodedLeaf* leaf) {
        if (!leaf || leaf == &kInPlace) return;
        bytes_.fetch_sub(SizeOf(leaf->count, leaf->keyLength), std::memory_order_relaxed);
        ::operator delete(const_cast<DecodedLeaf*>(leaf));
    }

    // Decodes with the checks IndexCursor::LoadLeaf and DecodeCurrent make, on every entry.
    const DecodedLeaf* Decode(const unsigned char* page, uint16_t keyLength, char fill) {
        if (!(U16(page) & 2)) return &kInPlace;
        const uint16_t count = U16(page + 2);
        const uint32_t recMask = U32(page + 14);
        const uint8_t dupMask = page[18], trailMask = page[19];
        const uint8_t recBits = page[20], dupBits = page[21], trailBits = page[22];
        const uint8_t bpe = page[23];
        const size_t entriesEnd = 24 + static_cast<size_t>(count) * bpe;
        if (count > 0 && (bpe < 1 || bpe > 8 || recBits + dupBits + trailBits > bpe * 8 ||
                          recBits + dupBits >= 64 || entriesEnd > kPage))
            return &kInPlace;
        const size_t size = SizeOf(count, keyLength);
        if (bytes_.fetch_add(size, std::memory_order_relaxed) + size > kLeafCacheBytes) {
            bytes_.fetch_sub(size, std::memory_order_relaxed);
            return nullptr;
        }
        auto* leaf = new (::operator new(size)) DecodedLeaf;
        leaf->right = U32(page + 8);
        leaf->count = count;
        leaf->keyLength = keyLength;
        leaf->fill = fill;
        const size_t stride = leaf->Stride();
        unsigned char* entries = leaf->Entries();
        size_t pool = kPage;
        for (size_t i = 0; i < count; ++i) {
            const uint64_t item = EntryAt(page, i, bpe);
            const size_t dup = static_cast<size_t>((item >> recBits) & dupMask);
            const size_t trail = static_cast<size_t>((item >> (recBits + dupBits)) & trailMask);
            // A first key that shares bytes takes them from whatever key came before the page:
            // only a walk in place knows it.
            if (dup + trail > keyLength || (i == 0 && dup > 0)) {
                Free(leaf);
                return &kInPlace;
            }
            const size_t take = keyLength - dup - trail;
            if (pool < entriesEnd + take) {
                Free(leaf);
                return &kInPlace;
            }
            pool -= take;
            unsigned char* e = entries + i * stride;
            const uint32_t rec = static_cast<uint32_t>(item) & recMask;
            std::memcpy(e, &rec, 4);
            unsigned char* k = e + 4;
            if (i > 0) std::memcpy(k, k - stride, dup);
            std::memcpy(k + dup, page + pool, take);
            std::memset(k + dup + take, static_cast<unsigned char>(fill), trail);
            if (i > 0) {
                const int order = std::memcmp(k - stride, k, keyLength);
                leaf->ascending &= order <= 0;
                leaf->descending &= order >= 0;
            }
        }
        return leaf;
    }

    std::unique_ptr<std::atomic<const DecodedLeaf*>[]> slots_;
    size_t pages_ = 0;
    std::atomic<size_t> bytes_{0};
};

// ---- IndexCursor ---------------------------------------------------------------------------

// Here, ahead of its callers, so that the check inlines into every page step of a search.
inline const unsigned char* CompoundIndex::PageAt(uint32_t offset) const {
    if (offset > file_.Size() || file_.Size() - offset < kPage)
        Corrupt("страница по смещению " + std::to_string(offset) + " за концом файла");
    return file_.Data() + offset;
}

void IndexCursor::Corrupt(const std::string& what) const { index_->Corrupt(what); }

bool IndexCursor::LoadLeaf(uint32_t offset) {
    // Empty leaves are legal (an empty tag, a page emptied by deletions): walk on to the right.
    for (;;) {
        // A sibling chain that loops would walk forever; a file has only so many pages.
        if (++leavesVisited_ > index_->file_.Size() / kPage + 1)
            Corrupt("цепочка листовых страниц замкнута");
        page_ = index_->PageAt(offset);
        pageOffset_ = offset;
        const uint16_t attr = U16(page_);
        if (!(attr & 2))
            Corrupt("ожидалась листовая страница по смещению " + std::to_string(offset));
        count_ = U16(page_ + 2);
        recMask_ = U32(page_ + 14);
        dupMask_ = page_[18];
        trailMask_ = page_[19];
        recBits_ = page_[20];
        dupBits_ = page_[21];
        const uint8_t trailBits = page_[22];
        bytesPerEntry_ = page_[23];
        if (count_ > 0) {
            if (bytesPerEntry_ < 1 || bytesPerEntry_ > 8 ||
                recBits_ + dupBits_ + trailBits > bytesPerEntry_ * 8 || recBits_ + dupBits_ >= 64 ||
                24 + static_cast<size_t>(count_) * bytesPerEntry_ > kPage)
                Corrupt("неверный заголовок листовой страницы по смещению " +
                        std::to_string(offset));
            entry_ = 0;
            poolEnd_ = kPage;
            return true;
        }
        const uint32_t right = U32(page_ + 8);
        if (right == kNone) return false;
        offset = right;
    }
}

bool IndexCursor::DecodeCurrent() {
    const uint64_t item = EntryAt(page_, entry_, bytesPerEntry_);
    const uint32_t rec = static_cast<uint32_t>(item) & recMask_;
    const size_t dup = static_cast<size_t>((item >> recBits_) & dupMask_);
    const size_t trail = static_cast<size_t>((item >> (recBits_ + dupBits_)) & trailMask_);
    if (dup + trail > keyLength_)
        Corrupt("неверная запись ключа на странице " + std::to_string(pageOffset_));
    const size_t take = keyLength_ - dup - trail;
    const size_t entriesEnd = 24 + static_cast<size_t>(count_) * bytesPerEntry_;
    if (poolEnd_ < entriesEnd + take)
        Corrupt("ключи страницы " + std::to_string(pageOffset_) + " выходят за её пределы");
    poolEnd_ -= take;
    // Remainders are a few bytes: a plain loop beats a library call here, and this runs for
    // every key a search passes.
    char* k = key_.data();
    const unsigned char* src = page_ + poolEnd_;
    for (size_t i = 0; i < take; ++i) k[dup + i] = static_cast<char>(src[i]);
    for (size_t i = dup + take; i < keyLength_; ++i) k[i] = fill_;
    recno_ = rec;
    lastDup_ = dup;
    return true;
}

namespace {

// One leaf's decoding parameters, in locals for the scan loop.
struct LeafView {
    const unsigned char* page;
    size_t count, bpe, keyLength, entriesEnd;
    unsigned dupShift, trailShift;
    uint64_t entryMask, dupMask, trailMask;
    unsigned char fill;
};

enum class ScanStop { Found, LeafEnd, BadCounts, BadPool };

// Scans entries [i, count) of a leaf for the first key >= `want` (see ScanTo); on Found, `i`,
// `pool`, `item` and `dup` describe the key. With kWide the page has eight readable bytes after
// its last entry, so every entry is one load.
//
// The checks of a broken page are kept to one branch each per key: a key whose counts exceed
// the key length makes its length negative, which `spoiled` keeps; the pool only shrinks while
// no length is negative, so checking it before bytes are read covers every key passed. Nothing
// is read from the pool before both checks.
template <bool kWide>
ScanStop ScanLeaf(const LeafView& v, const unsigned char* want, size_t tl, size_t& i, int64_t& pool,
                  size_t& eq, uint64_t& item, size_t& dup) {
    const int64_t kl = static_cast<int64_t>(v.keyLength);
    const int64_t entriesEnd = static_cast<int64_t>(v.entriesEnd);
    int64_t spoiled = 0;
    for (; i < v.count; ++i) {
        uint64_t e;
        if constexpr (kWide) {
            std::memcpy(&e, v.page + 24 + i * v.bpe, 8);
            e &= v.entryMask;
        } else {
            e = EntryAt(v.page, i, static_cast<unsigned>(v.bpe));
        }
        const size_t d = static_cast<size_t>((e >> v.dupShift) & v.dupMask);
        const size_t t = static_cast<size_t>((e >> v.trailShift) & v.trailMask);
        const int64_t take = kl - static_cast<int64_t>(d) - static_cast<int64_t>(t);
        spoiled |= take;
        pool -= take;
        if (d > eq) continue;
        if (spoiled < 0) return ScanStop::BadCounts;
        if (pool < entriesEnd) return ScanStop::BadPool;
        const unsigned char* src = v.page + pool;
        const size_t stored = d + static_cast<size_t>(take);  // bytes from `stored` on are fill
        size_t k = d;
        const size_t upTo = stored < tl ? stored : tl;
        while (k < upTo && src[k - d] == want[k]) ++k;
        if (k == upTo)
            while (k < tl && v.fill == want[k]) ++k;
        eq = k;
        if (eq < tl && (eq < stored ? src[eq - d] : v.fill) < want[eq]) continue;
        item = e;
        dup = d;
        return ScanStop::Found;
    }
    if (spoiled < 0) return ScanStop::BadCounts;
    if (pool < entriesEnd) return ScanStop::BadPool;
    return ScanStop::LeafEnd;
}

}  // namespace

void IndexCursor::ScanTo(std::string_view target) {
    // Keys in a leaf share prefixes with the key before them. While the keys passed are below the
    // target, `eq` is how far the last one compared agrees with it; every key passed since shares
    // those bytes. So a next key that shares more than `eq` bytes with its predecessor is below
    // the target too and is passed without touching its bytes, and a key that shares d <= eq bytes
    // begins with target[0, d): only its own remainder needs comparing. The key buffer is filled
    // in only for the key the scan stops at.
    const size_t tl = target.size();
    const auto* want = reinterpret_cast<const unsigned char*>(target.data());
    DecodeCurrent();
    size_t eq = 0;
    while (eq < tl && key_[eq] == target[eq]) ++eq;
    if (eq == tl || static_cast<unsigned char>(key_[eq]) > want[eq]) {
        valid_ = true;
        return;
    }
    size_t i = entry_ + 1;
    for (;;) {
        LeafView v;
        v.page = page_;
        v.count = count_;
        v.bpe = bytesPerEntry_;
        v.keyLength = keyLength_;
        v.entriesEnd = 24 + v.count * v.bpe;
        v.dupShift = recBits_;
        v.trailShift = recBits_ + dupBits_;
        v.entryMask = v.bpe >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * v.bpe)) - 1;
        v.dupMask = dupMask_;
        v.trailMask = trailMask_;
        v.fill = static_cast<unsigned char>(fill_);
        int64_t pool = static_cast<int64_t>(poolEnd_);
        uint64_t item = 0;
        size_t dup = 0;
        const bool wide =
            v.entriesEnd + 8 <= kPage || pageOffset_ + kPage + 8 <= index_->file_.Size();
        const ScanStop stop = wide ? ScanLeaf<true>(v, want, tl, i, pool, eq, item, dup)
                                   : ScanLeaf<false>(v, want, tl, i, pool, eq, item, dup);
        switch (stop) {
            case ScanStop::BadCounts:
                Corrupt("неверная запись ключа на странице " + std::to_string(pageOffset_));
            case ScanStop::BadPool:
                Corrupt("ключи страницы " + std::to_string(pageOffset_) + " выходят за её пределы");
            case ScanStop::Found: {
                const size_t take =
                    keyLength_ - dup - static_cast<size_t>((item >> v.trailShift) & v.trailMask);
                const unsigned char* src = page_ + pool;
                char* out = key_.data();
                for (size_t b = 0; b < dup; ++b) out[b] = target[b];
                for (size_t b = 0; b < take; ++b) out[dup + b] = static_cast<char>(src[b]);
                for (size_t b = dup + take; b < keyLength_; ++b) out[b] = fill_;
                entry_ = static_cast<uint16_t>(i);
                poolEnd_ = static_cast<size_t>(pool);
                recno_ = static_cast<uint32_t>(item) & recMask_;
                lastDup_ = dup;
                valid_ = true;
                return;
            }
            case ScanStop::LeafEnd: break;
        }
        entry_ = count_;
        poolEnd_ = static_cast<size_t>(pool);
        const uint32_t right = U32(page_ + 8);
        if (right == kNone || !LoadLeaf(right)) {
            valid_ = false;
            return;
        }
        i = 0;
    }
}

uint32_t IndexCursor::SeekDecoded(uint32_t offset, std::string_view target) {
    // The target is 1..keyLength bytes; a key is before it when its first bytes are, in the
    // tag's order. The leaf's first key not before the target is found by a search without
    // branches on the comparisons, as in interior pages.
    LeafCache& cache = *index_->leaves_;
    const size_t kl = keyLength_, tl = target.size();
    const auto* want = reinterpret_cast<const unsigned char*>(target.data());
    const int before = descending_ ? 1 : -1;
    for (;;) {
        const DecodedLeaf* leaf = cache.Get(index_->file_.Data(), offset, keyLength_, fill_);
        // Keys out of order: only a walk in place gives the answer it always gave.
        if (!leaf || (leaf->count > 0 && !(descending_ ? leaf->descending : leaf->ascending)))
            return offset;
        if (++leavesVisited_ > index_->file_.Size() / kPage + 1)
            Corrupt("цепочка листовых страниц замкнута");
        const size_t n = leaf->count;
        if (n > 0) {
            const size_t stride = kl + 4;
            const unsigned char* keys = leaf->Entries() + 4;
            // The search's steps depend on each other: ask for the lines of a small leaf at once,
            // as Descend does for interior pages.
            const size_t span = std::min<size_t>(n * stride, 2 * kPage);
            for (size_t at = 0; at < span; at += 64) __builtin_prefetch(keys + at);
            size_t lo = 0, len = n;
            while (len > 1) {
                const size_t half = len / 2;
                lo += CompareBytes(keys + (lo + half - 1) * stride, want, tl) == before ? half : 0;
                len -= half;
            }
            lo += CompareBytes(keys + lo * stride, want, tl) == before ? 1 : 0;
            if (lo < n) {
                leaf_ = leaf;
                entry_ = static_cast<uint16_t>(lo);
                count_ = static_cast<uint16_t>(n);
                std::memcpy(key_.data(), leaf->Key(lo), kl);
                recno_ = leaf->RecNo(lo);
                valid_ = true;
                return kNone;
            }
            // A walk in place from the next page takes shared bytes from this last key.
            std::memcpy(key_.data(), leaf->Key(n - 1), kl);
        }
        if (leaf->right == kNone) {
            valid_ = false;
            return kNone;
        }
        offset = leaf->right;
    }
}

bool IndexCursor::Matches() const {
    if (!bounded_) return true;
    if (exact_) return key_ == match_;
    return key_.compare(0, match_.size(), match_) == 0;
}

void IndexCursor::Next() {
    if (!valid_) return;
    if (leaf_) {
        if (++entry_ < count_) {
            std::memcpy(key_.data(), leaf_->Key(entry_), keyLength_);
            recno_ = leaf_->RecNo(entry_);
            valid_ = Matches();
            return;
        }
        // The pages to the right are read in place (a walk has no use for decoded copies); the
        // key buffer holds the key their first entry may take bytes from.
        const uint32_t right = leaf_->right;
        leaf_ = nullptr;
        if (right == kNone || !LoadLeaf(right)) {
            valid_ = false;
            return;
        }
    } else if (++entry_ >= count_) {
        const uint32_t right = U32(page_ + 8);
        if (right == kNone || !LoadLeaf(right)) {
            valid_ = false;
            return;
        }
    }
    DecodeCurrent();
    valid_ = Matches();
}

// ---- CompoundIndex -------------------------------------------------------------------------

CompoundIndex::CompoundIndex() = default;
CompoundIndex::CompoundIndex(CompoundIndex&&) noexcept = default;
CompoundIndex& CompoundIndex::operator=(CompoundIndex&&) noexcept = default;
CompoundIndex::~CompoundIndex() = default;

void CompoundIndex::Corrupt(const std::string& what) const {
    throw Error("Индексный файл " + path_.string() + " повреждён: " + what);
}

IndexCursor CompoundIndex::Descend(uint32_t root, uint16_t keyLength, bool descending,
                                   std::string_view target, char fill) const {
    IndexCursor c;
    c.index_ = this;
    c.keyLength_ = keyLength;
    c.fill_ = fill;
    c.descending_ = descending;
    c.key_.assign(keyLength, fill);
    uint32_t node = root;
    for (int depth = 0;; ++depth) {
        if (depth > kMaxDepth) Corrupt("слишком глубокое дерево ключей");
        const unsigned char* p = PageAt(node);
        PrefetchPage(p);
        if (U16(p) & 2) break;
        const size_t n = U16(p + 2);
        const size_t entry = static_cast<size_t>(keyLength) + 8;
        if (12 + n * entry > kPage)
            Corrupt("неверное число ключей на странице " + std::to_string(node));
        if (n == 0) return c;  // an empty branch holds nothing
        // The first entry whose key is not below the target: a search without branches on the
        // comparisons, which are as good as random and would each be a mispredicted jump.
        const unsigned char* keys = p + 12;
        size_t lo = 0;
        if (target.empty()) {
            lo = 0;
        } else {
            const size_t cmpLen = std::min(target.size(), static_cast<size_t>(keyLength));
            const auto* want = reinterpret_cast<const unsigned char*>(target.data());
            const int below = descending ? 1 : -1;
            size_t len = n;
            while (len > 1) {
                const size_t half = len / 2;
                lo +=
                    CompareBytes(keys + (lo + half - 1) * entry, want, cmpLen) == below ? half : 0;
                len -= half;
            }
            lo += CompareBytes(keys + lo * entry, want, cmpLen) == below ? 1 : 0;
        }
        // Every key below an entry is at most the entry's key, so past the last entry there is
        // nothing; the last child is still walked, its leaves lead right if the file says more.
        if (lo == n) lo = n - 1;
        node = BE32(p + 12 + lo * entry + keyLength + 4);
    }
    if (!target.empty() && leaves_) {
        node = c.SeekDecoded(node, target);
        if (node == kNone) return c;
    }
    if (!c.LoadLeaf(node)) return c;
    if (!descending) {
        c.ScanTo(target);
        return c;
    }
    c.DecodeCurrent();
    c.valid_ = true;
    while (CompareKey(c.key_.data(), target, keyLength, descending) < 0) {
        c.Next();
        if (!c.valid_) return c;
    }
    return c;
}

IndexCursor CompoundIndex::First(const TagInfo& tag, char fill) const {
    return Descend(tag.rootOffset, tag.keyLength, tag.descending, {}, fill);
}

IndexCursor CompoundIndex::Seek(const TagInfo& tag, std::string_view key, SeekMode mode,
                                char fill) const {
    std::string target(key);
    if (target.size() > tag.keyLength) {
        // Longer than the key: only the fill bytes beyond it may go.
        bool onlyFill = std::all_of(target.begin() + tag.keyLength, target.end(),
                                    [&](char ch) { return ch == fill; });
        if (!onlyFill) return IndexCursor{};
        target.resize(tag.keyLength);
    }
    if (mode == SeekMode::Exact) target.resize(tag.keyLength, fill);
    IndexCursor c = Descend(tag.rootOffset, tag.keyLength, tag.descending, target, fill);
    c.match_ = std::move(target);
    c.bounded_ = true;
    c.exact_ = mode == SeekMode::Exact;
    if (c.valid_) c.valid_ = c.Matches();
    return c;
}

const TagInfo* CompoundIndex::FindTag(std::string_view name) const {
    for (const auto& t : tags_)
        if (EqualNoCase(t.name, name)) return &t;
    return nullptr;
}

TagInfo CompoundIndex::ReadTagHeader(const std::string& name, uint32_t offset) const {
    if (offset > file_.Size() || file_.Size() - offset < 2 * kPage)
        Corrupt("заголовок тега " + name + " за концом файла");
    const unsigned char* h = file_.Data() + offset;
    TagInfo t;
    t.name = name;
    t.headerOffset = offset;
    t.rootOffset = U32(h);
    t.keyLength = U16(h + 12);
    if (t.keyLength < 1 || t.keyLength > 240) Corrupt("неверная длина ключа тега " + name);
    const uint8_t options = h[14];
    t.unique = options & 0x01;
    t.descending = U16(h + 502) == 1;
    const unsigned char* pool = h + kPage;
    t.keyExpression = PoolString(pool, 0);
    if (U16(h + 506) > 1) t.forExpression = PoolString(pool, t.keyExpression.size() + 1);
    return t;
}

CompoundIndex CompoundIndex::Open(const std::filesystem::path& path) {
    CompoundIndex x;
    x.path_ = path;
    x.file_ = MappedFile(path, false);
    if (x.file_.Size() < 2 * kPage) x.Corrupt("файл короче заголовка");
    const unsigned char* h = x.file_.Data();
    const uint16_t dirKey = U16(h + 12);
    if (dirKey < 1 || dirKey > 240) x.Corrupt("неверная длина ключа каталога тегов");
    TagInfo dir;
    dir.name = "";
    dir.rootOffset = U32(h);
    dir.keyLength = dirKey;
    x.leaves_ = std::make_unique<LeafCache>(x.file_.Size() / kPage);
    for (IndexCursor c = x.First(dir, ' '); c.Valid(); c.Next()) {
        std::string_view k = c.Key();
        while (!k.empty() && (k.back() == ' ' || k.back() == '\0')) k.remove_suffix(1);
        std::string name;
        for (char ch : k) name += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
        x.tags_.push_back(x.ReadTagHeader(name, c.RecNo()));
    }
    return x;
}

std::string CompoundIndex::EncodeNumberKey(double v) {
    if (v == 0) v = 0;  // -0 sorts as 0
    uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    std::string k(8, '\0');
    for (int i = 0; i < 8; ++i) k[i] = static_cast<char>(u >> (56 - 8 * i));
    return k;
}

double CompoundIndex::DecodeNumberKey(std::string_view key) {
    if (key.size() < 8) return 0;
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u = (u << 8) | static_cast<unsigned char>(key[i]);
    u = (u & 0x8000000000000000ull) ? (u & ~0x8000000000000000ull) : ~u;
    double v;
    std::memcpy(&v, &u, sizeof v);
    return v;
}

}  // namespace dbf
