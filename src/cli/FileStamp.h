// What tells one state of a file from another without reading it: whether it is there, its
// inode (a file put in place by a rename is another one), its size and its time of change.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs/FileSystem.h"

namespace nvcli {

struct FileStamp {
    bool exists = false;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};

inline FileStamp Stamp(const std::string& path) {
    const nvfs::Status st = nvfs::Examine(path);
    if (!st.exists) return {};
    return {true, st.inode, st.size, st.mtimeNs};
}

}  // namespace nvcli
