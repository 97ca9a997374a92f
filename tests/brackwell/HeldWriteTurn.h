// Another lock of a SQLite storage's turn at writing norvane.sqlite, as a run in its commit holds
// it: a run that opens or commits in that storage meanwhile waits till it is let go.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "brackwell/SqliteBackend.h"

namespace bwtest {

class HeldWriteTurn {
public:
    // Takes the turn in the storage folder `storage` (whose lock file must exist); Held tells.
    explicit HeldWriteTurn(const std::string& storage)
        : fd_(::open((storage + "/" + brackwell::SqliteBackend::kLockFileName).c_str(),
                     O_RDWR | O_CLOEXEC)) {
        held_ = fd_ >= 0 && Lock(F_WRLCK);
    }
    ~HeldWriteTurn() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldWriteTurn(const HeldWriteTurn&) = delete;
    HeldWriteTurn& operator=(const HeldWriteTurn&) = delete;

    bool Held() const { return held_; }
    // Lets the turn go; whether that worked.
    bool Release() {
        held_ = held_ && !Lock(F_UNLCK);
        return !held_;
    }

private:
    bool Lock(short type) {
        struct flock turn {};
        turn.l_type = type;
        turn.l_whence = SEEK_SET;
        turn.l_start = brackwell::SqliteBackend::kWriteTurnByte;
        turn.l_len = 1;
        return ::fcntl(fd_, F_OFD_SETLK, &turn) == 0;
    }

    int fd_;
    bool held_ = false;
};

}  // namespace bwtest
