// Puts other files in place of standard input and standard error for one scope, so that the
// console stand-ins can be seen without a terminal or with a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

class StdioRedirect {
public:
    StdioRedirect(int newIn, int newErr) {
        std::fflush(stderr);
        savedIn_ = ::dup(STDIN_FILENO);
        savedErr_ = ::dup(STDERR_FILENO);
        ::dup2(newIn, STDIN_FILENO);
        ::dup2(newErr, STDERR_FILENO);
    }
    ~StdioRedirect() {
        std::fflush(stderr);
        ::dup2(savedIn_, STDIN_FILENO);
        ::dup2(savedErr_, STDERR_FILENO);
        ::close(savedIn_);
        ::close(savedErr_);
    }
    StdioRedirect(const StdioRedirect&) = delete;
    StdioRedirect& operator=(const StdioRedirect&) = delete;

private:
    int savedIn_, savedErr_;
};

// Everything readable from fd at the moment (non-blocking).
inline std::string Drain(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::fcntl(fd, F_SETFL, flags);
    return out;
}
