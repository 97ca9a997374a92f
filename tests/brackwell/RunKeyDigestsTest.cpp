// The run's own digests: a "no" is always right, a "yes" is rarely wrong, and the storage
// manager confirms a "yes" against the database, so that a coincidence never makes a duplicate.
#include <gtest/gtest.h>

#include <tuple>

#include "brackwell/RunKeyDigests.h"

using namespace brackwell;

namespace {

CertificateKey Key(int n, bool withInn = true) {
    CertificateKey k;
    k.agent = "U7707083893/770701001";
    k.year = "2007";
    k.number = std::to_string(n);
    k.date = "15.03.2008";
    k.rate = "13";
    if (withInn) k.personInn = "77" + std::to_string(1000000000 + n);
    k.personDoc = "ФАМИЛИЯ|ИМЯ||01.01.1970|21|" + std::to_string(4500000000LL + n);
    return k;
}

TEST(RunKeyDigests, NeverMissesAKeyItHoldsAndRarelyClaimsOneItDoesNot) {
    RunKeyDigests d;
    const int n = 200000;  // through several growths of the table
    for (int i = 0; i < n; i += 2) d.Add(Key(i));
    int misses = 0, coincidences = 0;
    for (int i = 0; i < n; ++i) {
        const bool held = d.MayHold(Key(i));
        if (i % 2 == 0 && !held) ++misses;
        if (i % 2 == 1 && held) ++coincidences;
    }
    EXPECT_EQ(misses, 0);
    // Three keys of each of 100,000 absent certificates against 300,000 digests of 32 bits:
    // about 21 expected; each costs one look into the database, never a wrong answer.
    EXPECT_LT(coincidences, 100);
    // Compact: the tables stay at least 64 % full (4 bytes a digest), beyond the 16 KB they
    // begin with; a table doubled when full would be down to 40 %.
    EXPECT_LE(d.Bytes(), size_t{n / 2} * 3 * 4 * 100 / 64 + 32 * 1024);
}

TEST(RunKeyDigests, EachWayOfMeetingIsHeldOnItsOwn) {
    RunKeyDigests d;
    d.Add(Key(1));
    CertificateKey byInn = Key(2);
    byInn.personInn = Key(1).personInn;  // another number, the same recipient's INN
    EXPECT_TRUE(d.MayHold(byInn));
    CertificateKey otherYear = Key(1);
    otherYear.year = "2008";
    EXPECT_FALSE(d.MayHold(otherYear));
    CertificateKey noAgent = Key(1);
    noAgent.agent.clear();  // meets nothing
    EXPECT_FALSE(d.MayHold(noAgent));
    d.Clear();
    EXPECT_FALSE(d.MayHold(Key(1)));
}

// The digests of the key last asked about are kept for the Add that follows: a key that differs
// from it in any one part is worked out afresh. Each base key meets a twin one way only, which
// the change breaks.
TEST(RunKeyDigests, AKeyChangedInOnePartIsNotTakenForTheLastOne) {
    auto byNumber = [] {
        CertificateKey k = Key(1);
        k.personInn.reset();
        k.personDoc.reset();
        return k;
    };
    auto byInn = [] {
        CertificateKey k = Key(1);
        k.number.clear();
        k.personDoc.reset();
        return k;
    };
    auto byPerson = [] {
        CertificateKey k = Key(1);
        k.number.clear();
        k.personInn.reset();
        return k;
    };
    using Change = void (*)(CertificateKey&);
    const std::tuple<const char*, CertificateKey, Change> cases[] = {
        {"agent", byNumber(), [](CertificateKey& k) { k.agent = "U7707083893/770701002"; }},
        {"year", byNumber(), [](CertificateKey& k) { k.year = "2008"; }},
        {"number", byNumber(), [](CertificateKey& k) { k.number = "99"; }},
        {"date", byNumber(), [](CertificateKey& k) { k.date = "16.03.2008"; }},
        {"rate", byNumber(), [](CertificateKey& k) { k.rate = "30"; }},
        {"recipient INN", byInn(), [](CertificateKey& k) { k.personInn = "770000000001"; }},
        {"no recipient INN", byInn(), [](CertificateKey& k) { k.personInn.reset(); }},
        {"person", byPerson(), [](CertificateKey& k) { k.personDoc = "Ф|И||02.01.1970|21|1"; }},
        {"no person", byPerson(), [](CertificateKey& k) { k.personDoc.reset(); }},
    };
    for (const auto& [what, base, change] : cases) {
        CertificateKey changed = base;
        change(changed);
        RunKeyDigests d;
        d.Add(base);
        EXPECT_TRUE(d.MayHold(base)) << what;
        EXPECT_FALSE(d.MayHold(changed)) << what;

        RunKeyDigests other;
        EXPECT_FALSE(other.MayHold(changed)) << what;
        other.Add(base);  // not the key last asked about
        EXPECT_TRUE(other.MayHold(base)) << what;
        EXPECT_FALSE(other.MayHold(changed)) << what;
    }
}

}  // namespace
