// Fault injection as a tool: one plan that every seam a test can break consults, and a sweep
// that fails the 1st, 2nd, 3rd ... call through the chosen seams, one run each, until a run
// ends without reaching its fault.
//
// The seams:
//   FileSystem     every step of platform/fs (FileSystemFaults installs the plan as its hook);
//                  a failed step gets errno ENOSPC, as on a full disk
//   StorageManager, AddressParser, BookManager
//                  every call of the companion objects, through forwarding doubles registered
//                  under their ProgIDs (CompanionDoubles.h); a failed call either answers false
//                  (Refuse) or fails with an error (Raise), without reaching the real object
// A plan numbers only the calls its selector picks; the k-th of them fails, and with `sticky`
// every later one too (a disk that stays full), otherwise only that one (a passing fault).
//
// The plan lives in this shared library, so that the test program and the doubles it loads see
// the same one. Threads: any; calls are counted in the order they take the plan's lock.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nvfault {

enum class Seam { FileSystem, StorageManager, AddressParser, BookManager };
const char* SeamName(Seam seam);

// How a companion call that is made to fail fails.
enum class Effect { Raise, Refuse };

// One call through a seam: the companion member's name, or the file-system step and its path
// ("write /tmp/x/PROT_a.xml").
struct Call {
    Seam seam;
    std::string what;
    std::string Describe() const;
};

using Selector = std::function<bool(const Call&)>;
// How each call made to fail fails, where one arming needs both ways.
using EffectOf = std::function<Effect(const Call&)>;

class Plan {
public:
    void Arm(Selector select, int k, bool sticky, Effect effect = Effect::Raise);
    void Arm(Selector select, int k, bool sticky, EffectOf effectOf);
    void Disarm();
    // Asked by a seam before each call: true when this call must fail.
    bool ShouldFail(const Call& call);

    bool Reached() const;
    // The first call that was made to fail in this arming.
    std::optional<Call> Failed() const;
    // Selected calls seen since Arm.
    int Counted() const;
    // How `call`, which ShouldFail has just failed, fails.
    Effect EffectFor(const Call& call) const;
};

// The one plan of the process.
Plan& CurrentPlan();

// Makes the plan the file-system seam's fault hook while it lives.
class FileSystemFaults {
public:
    FileSystemFaults();
    ~FileSystemFaults();
    FileSystemFaults(const FileSystemFaults&) = delete;
    FileSystemFaults& operator=(const FileSystemFaults&) = delete;
};

// Runs `run` with the k-th selected call failing, for k = 1, 2, ..., and `check` after each run
// with k and the call that failed (none for the last run, which reached no fault). Stops after
// that last run, or after `limit` runs (a failure of the test: the run never ends). Returns the
// number of faults injected.
int Sweep(const Selector& select, bool sticky, Effect effect, const std::function<void()>& run,
          const std::function<void(int k, const std::optional<Call>& failed)>& check,
          int limit = 2000);

}  // namespace nvfault
