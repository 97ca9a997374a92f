#include "brackwell/RunKeyDigests.h"

namespace brackwell {

namespace {

// 256 tables of 16 slots to begin with (16 KB); at a million certificates some 60,000 slots each.
constexpr unsigned kPartBits = 8;
constexpr size_t kParts = size_t{1} << kPartBits;
constexpr size_t kFirstSlots = 16;

// FNV-1a over the bytes, then a finaliser that spreads every input bit over the whole word.
uint64_t Hash(std::string_view s) {
    uint64_t h = 1469598103934665603ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ULL;
    }
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// The table and the home slot follow from the digest alone, so that a table can grow without
// the keys: the top bits of a multiplicative hash choose the table, the next 32 bits scaled to
// the table's size the slot (no power of two needed).
uint64_t Spread(uint32_t digest) { return uint64_t{digest} * 0x9E3779B97F4A7C15ULL; }

size_t PartOf(uint32_t digest) { return static_cast<size_t>(Spread(digest) >> (64 - kPartBits)); }

size_t Home(uint32_t digest, size_t slots) {
    const uint64_t bits = (Spread(digest) >> (32 - kPartBits)) & 0xFFFFFFFFu;
    return static_cast<size_t>((bits * slots) >> 32);
}

size_t Next(size_t i, size_t slots) { return i + 1 == slots ? 0 : i + 1; }

}  // namespace

RunKeyDigests::RunKeyDigests(unsigned digestBits)
    : mask_(digestBits >= 32 ? 0xFFFFFFFFu : (1u << digestBits) - 1) {
    Clear();
}

uint32_t RunKeyDigests::DigestOf(std::string_view matchKey) {
    return static_cast<uint32_t>(Hash(matchKey) >> 32);
}

uint32_t RunKeyDigests::Digest(std::string_view matchKey) const {
    const uint32_t d = DigestOf(matchKey) & mask_;
    return d ? d : 1;  // 0 marks a free slot
}

void RunKeyDigests::Put(Part& part, uint32_t digest) {
    const size_t n = part.slots.size();
    for (size_t i = Home(digest, n);; i = Next(i, n)) {
        if (part.slots[i] == digest) return;
        if (part.slots[i] == 0) {
            part.slots[i] = digest;
            ++part.count;
            ++count_;
            return;
        }
    }
}

void RunKeyDigests::Grow(Part& part) {
    // By a quarter: the table stays at least 64 % full, and the moment of growth holds the old
    // copy of this table only.
    const size_t n = part.slots.size();
    std::vector<uint32_t> old(n + n / 4, 0);
    old.swap(part.slots);
    count_ -= part.count;
    part.count = 0;
    for (uint32_t d : old)
        if (d) Put(part, d);
}

const std::vector<uint32_t>& RunKeyDigests::DigestsOf(const CertificateKey& key) const {
    // Equal fields make equal ways of meeting, and so equal digests.
    if (lastKnown_ && key.agent == lastKey_.agent && key.number == lastKey_.number &&
        key.date == lastKey_.date && key.rate == lastKey_.rate && key.year == lastKey_.year &&
        key.personInn == lastKey_.personInn && key.personDoc == lastKey_.personDoc)
        return lastDigests_;
    lastKnown_ = false;
    lastDigests_.clear();
    for (const std::string& k : key.MatchKeys()) lastDigests_.push_back(Digest(k));
    lastKey_ = key;
    lastKnown_ = true;
    return lastDigests_;
}

void RunKeyDigests::Add(const CertificateKey& key) {
    for (const uint32_t d : DigestsOf(key)) {
        Part& part = parts_[PartOf(d)];
        // Linear probing stays short below four fifths full.
        if ((part.count + 1) * 5 > part.slots.size() * 4) Grow(part);
        Put(part, d);
    }
}

bool RunKeyDigests::MayHold(const CertificateKey& key) const {
    for (const uint32_t d : DigestsOf(key)) {
        const std::vector<uint32_t>& slots = parts_[PartOf(d)].slots;
        const size_t n = slots.size();
        for (size_t i = Home(d, n); slots[i]; i = Next(i, n))
            if (slots[i] == d) return true;
    }
    return false;
}

void RunKeyDigests::Clear() {
    std::vector<Part> fresh(kParts);
    for (Part& p : fresh) p.slots.assign(kFirstSlots, 0);
    parts_.swap(fresh);
    count_ = 0;
}

size_t RunKeyDigests::Bytes() const {
    size_t bytes = parts_.capacity() * sizeof(Part);
    for (const Part& p : parts_) bytes += p.slots.capacity() * sizeof(uint32_t);
    return bytes;
}

}  // namespace brackwell
