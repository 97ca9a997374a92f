#include "cli/Workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <vector>

namespace nvcli {

namespace {

struct Child {
    pid_t pid = -1;
    int out = -1, err = -1;
    size_t item = 0;
};

}  // namespace

size_t UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

void RunInWorkers(size_t count, size_t jobs, const std::function<int(size_t)>& work,
                  const std::function<void(size_t, const WorkerResult&)>& done) {
    if (jobs < 1) jobs = 1;
    std::vector<WorkerResult> results(count);
    std::vector<bool> finished(count, false);
    std::vector<Child> running;
    size_t next = 0, reported = 0;
    std::cout.flush();
    std::cerr.flush();

    auto spawn = [&](size_t item) {
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("не удалось создать канал для процесса проверки");
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("не удалось запустить процесс проверки");
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            int status = 1;
            try {
                status = work(item);
            } catch (const std::exception& e) {
                std::cerr << "norvane: " << e.what() << "\n";
            }
            std::cout.flush();
            std::cerr.flush();
            std::fflush(nullptr);
            ::_exit(status);
        }
        ::close(out[1]);
        ::close(err[1]);
        running.push_back(Child{pid, out[0], err[0], item});
    };

    while (reported < count) {
        while (next < count && running.size() < jobs) spawn(next++);
        // Read whatever the children print, so that none of them waits on a full pipe.
        std::vector<pollfd> fds;
        for (const Child& c : running) {
            if (c.out >= 0) fds.push_back({c.out, POLLIN, 0});
            if (c.err >= 0) fds.push_back({c.err, POLLIN, 0});
        }
        if (!fds.empty() && ::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            throw std::runtime_error("ошибка ожидания процессов проверки");
        for (auto it = running.begin(); it != running.end();) {
            Child& c = *it;
            for (int* fd : {&c.out, &c.err}) {
                if (*fd < 0) continue;
                char buf[65536];
                pollfd p{*fd, POLLIN, 0};
                if (::poll(&p, 1, 0) <= 0) continue;
                const ssize_t n = ::read(*fd, buf, sizeof buf);
                if (n > 0) {
                    (fd == &c.out ? results[c.item].out : results[c.item].err).append(buf, n);
                } else if (n == 0 || errno != EINTR) {
                    ::close(*fd);
                    *fd = -1;
                }
            }
            if (c.out >= 0 || c.err >= 0) {
                ++it;
                continue;
            }
            int status = 0;
            while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
            }
            WorkerResult& r = results[c.item];
            if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
            else r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
            finished[c.item] = true;
            it = running.erase(it);
        }
        while (reported < count && finished[reported]) {
            done(reported, results[reported]);
            results[reported] = WorkerResult{};
            ++reported;
        }
    }
}

}  // namespace nvcli
