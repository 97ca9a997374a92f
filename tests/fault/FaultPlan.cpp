#include "fault/FaultPlan.h"

#include <cerrno>
#include <mutex>

#include "platform/fs/FileSystem.h"

namespace nvfault {

const char* SeamName(Seam seam) {
    switch (seam) {
        case Seam::FileSystem: return "FileSystem";
        case Seam::StorageManager: return "StorageManager";
        case Seam::AddressParser: return "AdrParser";
        case Seam::BookManager: return "BookManager";
    }
    return "?";
}

std::string Call::Describe() const { return std::string(SeamName(seam)) + " " + what; }

namespace {

struct State {
    std::mutex mutex;
    Selector select;
    int k = 0;
    bool sticky = false;
    EffectOf effectOf;
    int counted = 0;
    std::optional<Call> failed;
};

State& TheState() {
    static State state;
    return state;
}

}  // namespace

void Plan::Arm(Selector select, int k, bool sticky, Effect effect) {
    Arm(std::move(select), k, sticky, [effect](const Call&) { return effect; });
}

void Plan::Arm(Selector select, int k, bool sticky, EffectOf effectOf) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    s.select = std::move(select);
    s.k = k;
    s.sticky = sticky;
    s.effectOf = std::move(effectOf);
    s.counted = 0;
    s.failed.reset();
}

void Plan::Disarm() { Arm(nullptr, 0, false); }

bool Plan::ShouldFail(const Call& call) {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    if (!s.select || !s.select(call)) return false;
    const int n = ++s.counted;
    if (n < s.k || (n > s.k && !s.sticky)) return false;
    if (!s.failed) s.failed = call;
    return true;
}

bool Plan::Reached() const {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.failed.has_value();
}

std::optional<Call> Plan::Failed() const {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.failed;
}

int Plan::Counted() const {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.counted;
}

Effect Plan::EffectFor(const Call& call) const {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    return s.effectOf ? s.effectOf(call) : Effect::Raise;
}

Plan& CurrentPlan() {
    static Plan plan;
    return plan;
}

FileSystemFaults::FileSystemFaults() {
    nvfs::SetFaultHook([](nvfs::Op op, const std::string& path) {
        return CurrentPlan().ShouldFail(
                   {Seam::FileSystem, std::string(nvfs::OpName(op)) + " " + path})
                   ? ENOSPC
                   : 0;
    });
}

FileSystemFaults::~FileSystemFaults() { nvfs::SetFaultHook(nullptr); }

int Sweep(const Selector& select, bool sticky, Effect effect, const std::function<void()>& run,
          const std::function<void(int, const std::optional<Call>&)>& check, int limit) {
    Plan& plan = CurrentPlan();
    for (int k = 1; k <= limit; ++k) {
        plan.Arm(select, k, sticky, effect);
        run();
        const std::optional<Call> failed = plan.Failed();
        plan.Disarm();
        check(k, failed);
        if (!failed) return k - 1;
    }
    return limit;
}

}  // namespace nvfault
