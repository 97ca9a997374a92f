// The certificates a run has stored so far, as digests in memory, so that the duplicate search
// finds a copy within the run's own file without asking the database (which the run's writer
// thread is busy with) for every certificate.
//
// Each way a key meets a twin (CertificateKey::MatchKeys, up to three) is kept as a 32-bit digest
// in an open-addressing table kept 40 to 80 % full: 15 to 30 bytes per certificate, against
// some 300 for the keys themselves (bench/storage_digests.cpp measures it). What a caller may
// rely on:
//   - MayHold is false only when no key added so far shares a way of meeting with `key`: a
//     "no" is certain, and needs no database.
//   - A "yes" may be a coincidence of digests (about one certificate in a thousand in a file of
//     a million, far fewer in smaller ones); the caller confirms it against the database.
//   - Digests are never removed: a certificate deleted again still answers "yes", and the
//     database, which no longer has it, then says no.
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
    size_t Bytes() const { return slots_.capacity() * sizeof(uint32_t); }

private:
    uint32_t Digest(std::string_view matchKey) const;
    size_t Home(uint32_t digest) const;
    void Put(uint32_t digest);
    void Grow();

    uint32_t mask_;
    std::vector<uint32_t> slots_;  // 0: free
    size_t count_ = 0;
};

}  // namespace brackwell
