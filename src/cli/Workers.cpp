#include "cli/Workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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

// The signals that stop a run, taken through a signalfd while they are blocked: none of them can
// arrive between making a folder and noting it, or between a fork and noting the child, and the
// parent's loop sees one in the same poll that waits for the children.
class StopSignals {
public:
    StopSignals() {
        ::sigemptyset(&set_);
        ::sigprocmask(SIG_SETMASK, nullptr, &old_);
        for (int s : {SIGINT, SIGTERM, SIGHUP}) {
            // A signal the process was started to ignore (nohup) or to hold stays so.
            struct sigaction action {};
            if (::sigaction(s, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
            if (::sigismember(&old_, s) == 1) continue;
            ::sigaddset(&set_, s);
        }
        ::sigprocmask(SIG_BLOCK, &set_, nullptr);
        fd_ = ::signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            ::sigprocmask(SIG_SETMASK, &old_, nullptr);
            throw std::runtime_error(std::string("не удалось подготовить приём сигналов: ") +
                                     std::strerror(errno));
        }
    }
    ~StopSignals() {
        if (fd_ >= 0) ::close(fd_);
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_; }

    // The stopping signal received, 0 when there is none.
    int Take() {
        signalfd_siginfo info{};
        const ssize_t n = ::read(fd_, &info, sizeof info);
        return n == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
    }

    // In a child: the signal mask the command had, so that a stopping signal ends it at once.
    void ForChild() {
        ::close(fd_);
        fd_ = -1;
        ::sigprocmask(SIG_SETMASK, &old_, nullptr);
    }

    // Ends the process by `sig`, with its default action, as if it had never been caught.
    [[noreturn]] void EndBy(int sig) {
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        ::signal(sig, SIG_DFL);
        ForChild();
        sigset_t only;
        ::sigemptyset(&only);
        ::sigaddset(&only, sig);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::raise(sig);
        ::_exit(128 + sig);  // not reached: the default action of a stopping signal ends it
    }

private:
    sigset_t set_{}, old_{};
    int fd_ = -1;
};

// $TMPDIR when it is set, else /tmp.
std::string TempRoot() {
    std::string root = "/tmp";
    if (const char* t = std::getenv("TMPDIR"); t && *t) root = t;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string MakeFolder(const std::string& root) {
    std::string name = root + "/norvane-worker-XXXXXX";
    if (!::mkdtemp(name.data()))
        throw std::runtime_error("не удалось создать временный каталог в " + root + ": " +
                                 std::strerror(errno));
    return name + "/";
}

void RemoveFolder(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void Reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

size_t UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<size_t>(CPU_COUNT(&set));
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<size_t>(n) : 1;
}

void RunInWorkers(size_t count, size_t jobs,
                  const std::function<int(size_t, const std::string&)>& work,
                  const std::function<void(size_t, const WorkerResult&)>& done,
                  const std::function<void(size_t, const std::string&)>& abandoned) {
    if (jobs < 1) jobs = 1;
    std::vector<WorkerResult> results(count);
    std::vector<bool> finished(count, false);
    std::vector<Child> running;
    size_t next = 0, reported = 0;
    std::cout.flush();
    std::cerr.flush();
    StopSignals stop;
    const std::string root = TempRoot();

    // The running children get `sig` and are waited for; every item started and not reported is
    // handed to `abandoned`, and its folder goes.
    auto stopAll = [&](int sig) {
        for (const Child& c : running) ::kill(c.pid, sig);
        for (Child& c : running) {
            for (int fd : {c.out, c.err})
                if (fd >= 0) ::close(fd);
            int status = 0;
            Reap(c.pid, status);
        }
        running.clear();
        for (size_t i = reported; i < next; ++i) {
            try {
                if (abandoned) abandoned(i, results[i].folder);
            } catch (const std::exception&) {
                // The run is ending: what could not be kept of this item is lost with it.
            }
            RemoveFolder(results[i].folder);
        }
    };

    auto spawn = [&](size_t item) {
        WorkerResult& r = results[item];
        r.folder = MakeFolder(root);
        int out[2] = {-1, -1}, err[2] = {-1, -1};
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            for (int fd : {out[0], out[1]})
                if (fd >= 0) ::close(fd);
            RemoveFolder(r.folder);
            throw std::runtime_error("не удалось создать канал для процесса проверки");
        }
        const pid_t pid = ::fork();
        if (pid < 0) {
            for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
            RemoveFolder(r.folder);
            throw std::runtime_error("не удалось запустить процесс проверки");
        }
        if (pid == 0) {
            stop.ForChild();
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            int status = 1;
            try {
                status = work(item, r.folder);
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

    try {
        while (reported < count) {
            while (next < count && running.size() < jobs) {
                spawn(next);
                ++next;
            }
            // Read whatever the children print, so that none of them waits on a full pipe.
            std::vector<pollfd> fds{{stop.fd(), POLLIN, 0}};
            for (const Child& c : running) {
                if (c.out >= 0) fds.push_back({c.out, POLLIN, 0});
                if (c.err >= 0) fds.push_back({c.err, POLLIN, 0});
            }
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                throw std::runtime_error("ошибка ожидания процессов проверки");
            if (const int sig = stop.Take()) {
                stopAll(sig);
                stop.EndBy(sig);
            }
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
                Reap(c.pid, status);
                WorkerResult& r = results[c.item];
                if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
                else r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
                finished[c.item] = true;
                it = running.erase(it);
            }
            while (reported < count && finished[reported]) {
                done(reported, results[reported]);
                RemoveFolder(results[reported].folder);
                results[reported] = WorkerResult{};
                ++reported;
            }
        }
    } catch (...) {
        stopAll(SIGTERM);
        throw;
    }
}

}  // namespace nvcli
