// A disk that fills up, for the storage's database: a SQLite VFS installed as the default in
// front of the real one, which counts the bytes by which writes grow the files under one folder
// and, once a limit is set, fails the write that would pass it, and every growing write after
// it, as a full disk does (SQLITE_FULL). Files elsewhere (the protocol, the books) are not
// touched, and neither are writes within a file's present size.
//
// A sweep across a run: run once without a limit and take GrowthPoints(), the bytes grown
// before each growing write; then one run for each point with the limit set there, so that
// each growing write of the run is in turn the one that finds the disk full.
//
// One instance at a time; SQLite connections opened while it lives use it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nvfault {

class StorageDisk {
public:
    explicit StorageDisk(std::string folder);
    ~StorageDisk();
    StorageDisk(const StorageDisk&) = delete;
    StorageDisk& operator=(const StorageDisk&) = delete;

    // Starts counting again from 0 with this limit (none: never full).
    void Reset(std::optional<uint64_t> limit);
    uint64_t Grown() const;
    bool Full() const;  // a write was refused since Reset
    std::vector<uint64_t> GrowthPoints() const;
    // Only those of writes to files whose path has this in it.
    std::vector<uint64_t> GrowthPoints(std::string_view namePart) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace nvfault
