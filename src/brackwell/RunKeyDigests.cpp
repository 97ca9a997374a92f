#include "brackwell/RunKeyDigests.h"

namespace brackwell {

namespace {

constexpr size_t kFirstSlots = 1 << 12;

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

}  // namespace

RunKeyDigests::RunKeyDigests(unsigned digestBits)
    : mask_(digestBits >= 32 ? 0xFFFFFFFFu : (1u << digestBits) - 1), slots_(kFirstSlots, 0) {}

uint32_t RunKeyDigests::DigestOf(std::string_view matchKey) {
    return static_cast<uint32_t>(Hash(matchKey) >> 32);
}

uint32_t RunKeyDigests::Digest(std::string_view matchKey) const {
    const uint32_t d = DigestOf(matchKey) & mask_;
    return d ? d : 1;  // 0 marks a free slot
}

// The home slot follows from the digest alone, so that the table can grow without the keys.
size_t RunKeyDigests::Home(uint32_t digest) const {
    return static_cast<size_t>((uint64_t{digest} * 0x9E3779B97F4A7C15ULL) >> 20) &
           (slots_.size() - 1);
}

void RunKeyDigests::Put(uint32_t digest) {
    for (size_t i = Home(digest);; i = (i + 1) & (slots_.size() - 1)) {
        if (slots_[i] == digest) return;
        if (slots_[i] == 0) {
            slots_[i] = digest;
            ++count_;
            return;
        }
    }
}

void RunKeyDigests::Grow() {
    std::vector<uint32_t> old(slots_.size() * 2, 0);
    old.swap(slots_);
    count_ = 0;
    for (uint32_t d : old)
        if (d) Put(d);
}

void RunKeyDigests::Add(const CertificateKey& key) {
    for (const std::string& k : key.MatchKeys()) {
        // Linear probing stays short below four fifths full.
        if ((count_ + 1) * 5 > slots_.size() * 4) Grow();
        Put(Digest(k));
    }
}

bool RunKeyDigests::MayHold(const CertificateKey& key) const {
    for (const std::string& k : key.MatchKeys()) {
        const uint32_t d = Digest(k);
        for (size_t i = Home(d); slots_[i]; i = (i + 1) & (slots_.size() - 1))
            if (slots_[i] == d) return true;
    }
    return false;
}

void RunKeyDigests::Clear() {
    slots_.assign(kFirstSlots, 0);
    slots_.shrink_to_fit();
    count_ = 0;
}

}  // namespace brackwell
