// Worker processes for `norvane check -j N`: each item of work runs in a child process of its
// own, at most N at a time, and the parent hands on what each printed in the order of the items.
//
// What a caller may rely on:
//   - `work(i)` runs in a fresh child (forked before the parent has made any object or thread of
//     the component), with its standard output and error captured; its result is the child's
//     exit status.
//   - `done(i, result)` is called in the parent for i = 0, 1, 2, ... in order, each as soon as
//     item i and all before it have ended, with what the child printed and how it ended (a
//     child killed by a signal ends that item only).
//   - Nothing of the children is left behind: every one is waited for.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace nvcli {

struct WorkerResult {
    std::string out, err;
    int status = 0;  // the exit status, when it exited
    int signal = 0;  // the signal that ended it, 0 when it exited
};

void RunInWorkers(size_t count, size_t jobs, const std::function<int(size_t)>& work,
                  const std::function<void(size_t, const WorkerResult&)>& done);

// The number of processors this process may run on (one worker per core).
size_t UsableCores();

}  // namespace nvcli
