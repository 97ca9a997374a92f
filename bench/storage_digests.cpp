// The run's own certificates as digests (brackwell/RunKeyDigests.h): memory per certificate, the
// share of certificates whose "yes" is a coincidence (each costs one look into the database),
// and the time of a look-up, for files of 100,000 and 1,000,000 certificates, against a hash set
// of the full keys (what keeping the keys themselves would cost).
#include <chrono>
#include <cstdio>
#include <string>
#include <unordered_set>

#include "brackwell/RunKeyDigests.h"

using namespace brackwell;

namespace {

CertificateKey Key(int n) {
    CertificateKey k;
    k.agent = "U7707083893/770701001";
    k.year = "2007";
    k.number = std::to_string(n);
    k.date = "15.03.2008";
    k.rate = "13";
    k.personInn = "77" + std::to_string(1000000000 + n);
    k.personDoc = "ИВАНОВ|ИВАН|ИВАНОВИЧ|01.01.1970|21|" + std::to_string(4500000000LL + n);
    return k;
}

}  // namespace

int main() {
    for (int n : {100000, 1000000}) {
        RunKeyDigests digests;
        std::unordered_set<std::string> full;
        size_t fullBytes = 0;
        for (int i = 0; i < n; ++i) {
            const CertificateKey k = Key(2 * i);
            digests.Add(k);
            for (std::string& m : k.MatchKeys()) {
                fullBytes += m.size() + 32;  // the string and a node of the set
                full.insert(std::move(m));
            }
        }
        const auto t0 = std::chrono::steady_clock::now();
        int coincidences = 0;
        for (int i = 0; i < n; ++i) coincidences += digests.MayHold(Key(2 * i + 1));
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0)
                .count() /
            n;
        std::printf(
            "%8d certificates: digests %6.1f bytes per certificate (%5.1f MB), full keys %6.1f "
            "(%6.1f MB); coincidences %d of %d absent (%.4f%%); %.0f ns per look-up with the "
            "key built\n",
            n, double(digests.Bytes()) / n, digests.Bytes() / 1e6, double(fullBytes) / n,
            fullBytes / 1e6, coincidences, n, 100.0 * coincidences / n, ns);
    }
    return 0;
}
