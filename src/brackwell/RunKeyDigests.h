// The certificates a run has stored so far, as digests in memory, so that the duplicate search
// finds a copy within the run's own file without asking the database (which the run's writer
// thread is busy with) for every certificate.
//
// Each way a key meets a twin (CertificateKey::MatchKeys, up to three) is kept as a 32-bit digest
// in open-addressing tables kept 64 to 80 % full: 15 to 19 bytes per certificate, against
// some 300 for the keys themselves (bench/storage_digests.cpp measures it). The digests are
// spread over many small tables, each grown on its own by a quarter, so that a growth holds an
// old and a new copy of one small table only, never of the whole (a table doubled in one piece
// needs three times its size for a moment: 48 MB at a million certificates). What a caller may
// rely on:
//   - MayHold is false only when no key added so far shares a way of meeting with `key`: a
//     "no" is certain, and needs no database.
//   - A "yes" may be a coincidence of digests (about one certificate in a thousand in a file of
//     a million, far fewer in smaller ones); the caller confirms it against the database.
//   - Digests are never removed: a certificate deleted again still answers "yes", and the
//     database, which no longer has it, then says no.
//   - Clear gives the memory back.
// The digests of the key last asked about are kept with a copy of it: the storage manager asks
// about a certificate and adds that very key once its row is written, and the key's ways of
// meeting are then worked out once.
// One thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "brackwell/CertificateKey.h"

namespace brackwell {

class RunKeyDigests {
public:
    // `digestBits` below 32 makes coincidences likely (tests of the confirmation).
    explicit RunKeyDigests(unsigned digestBits = 32);

    void Add(const CertificateKey& key);
    bool MayHold(const CertificateKey& key) const;
    void Clear();

    size_t Count() const { return count_; }
    // The full 32-bit digest of one way of meeting a twin, as kept here (a database that keeps
    // the run's keys can index them by it).
    static uint32_t DigestOf(std::string_view matchKey);
    size_t Bytes() const;

private:
    // One of the small tables: linear probing over a size that need not be a power of two.
    struct Part {
        std::vector<uint32_t> slots;  // 0: free
        size_t count = 0;
    };

    uint32_t Digest(std::string_view matchKey) const;
    // The digests of the key's ways of meeting (CertificateKey::MatchKeys), in their order.
    const std::vector<uint32_t>& DigestsOf(const CertificateKey& key) const;
    void Put(Part& part, uint32_t digest);
    void Grow(Part& part);

    uint32_t mask_;
    std::vector<Part> parts_;
    size_t count_ = 0;
    mutable CertificateKey lastKey_;
    mutable std::vector<uint32_t> lastDigests_;
    mutable bool lastKnown_ = false;
};

}  // namespace brackwell
