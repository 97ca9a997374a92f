// Worker processes for `norvane check -j N`: each item of work runs in a child process of its
// own, at most N at a time, and the parent hands on what each printed in the order of the items.
//
// What a caller may rely on:
//   - Each item has a scratch folder of its own, norvane-worker-XXXXXX under $TMPDIR (else /tmp),
//     made just before its child starts and removed once `done` (or `abandoned`) has seen it.
//   - `work(i, folder)` runs in a fresh child (forked before the parent has made any object or
//     thread of the component), with its standard output and error captured; its result is the
//     child's exit status.
//   - `done(i, result)` is called in the parent for i = 0, 1, 2, ... in order, each as soon as
//     item i and all before it have ended, with what the child printed and how it ended (a
//     child killed by a signal ends that item only).
//   - SIGINT, SIGTERM or SIGHUP (each one the process was not told to ignore) stops the run: every
//     running child gets the same signal and is waited for, `abandoned(i, folder)` is called in
//     order for each item started and not yet handed to `done`, every folder is removed, and the
//     process then ends by that signal as it would have without this handling. Only SIGKILL
//     leaves folders behind: nothing runs after it.
//   - A failure to start a child (its pipes, the fork, its folder) stops the running children
//     the same way (with SIGTERM), removes every folder and throws.
//   - Nothing of the children is left behind: every one is waited for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace nvcli {

struct WorkerResult {
    std::string out, err;
    std::string folder;  // the item's scratch folder, with a trailing "/"
    int status = 0;      // the exit status, when it exited
    int signal = 0;      // the signal that ended it, 0 when it exited
};

void RunInWorkers(size_t count, size_t jobs,
                  const std::function<int(size_t, const std::string& folder)>& work,
                  const std::function<void(size_t, const WorkerResult&)>& done,
                  const std::function<void(size_t, const std::string& folder)>& abandoned);

// The number of processors this process may run on (one worker per core).
size_t UsableCores();

}  // namespace nvcli
