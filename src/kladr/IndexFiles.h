// The address parser's index files in a KLADR folder (KLADR.NVX, STREET.NVX, DOMA.NVX beside
// their tables, see TableIndex), as CreateIndexEx maintains them:
//
//   option 0 (Verify)   builds nothing: succeeds when the index file of every table present is
//                       there and current, and otherwise fails naming the first that is not;
//   option 1 (Refresh)  builds the index files that are missing or stale, keeps the current ones;
//   option 2 (Rebuild)  builds every index file anew, after removing what interrupted writers
//                       left behind (their temporary files).
//
// What a caller may rely on: every index file is written through the file-system seam (a new
// file, then a rename), so an interrupted build leaves the old file or none, never a part; every
// failure throws dbf::Error with a Russian text naming the file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kladr/Progress.h"
#include "kladr/TableIndex.h"

namespace kladr {

enum class IndexOption { Verify = 0, Refresh = 1, Rebuild = 2 };

struct IndexFileState {
    std::string table;  // the table's path as it is spelt on disk
    std::string file;   // its index file
    TableIndex::State state;
};

// The index file of each of KLADR, STREET and DOMA present in the folder.
std::vector<IndexFileState> IndexFileStates(const std::filesystem::path& folder);

// Returns the index files written.
std::vector<std::string> MaintainIndexFiles(const std::filesystem::path& folder, IndexOption option,
                                            const Progress& progress = {});

// Builds the index files that exist but are stale (after the tables changed), and removes those
// that cannot be built; index files that were never built stay absent. Returns those written.
std::vector<std::string> RefreshExistingIndexFiles(const std::filesystem::path& folder,
                                                   const Progress& progress = {});

// Removes the temporary files that writers killed halfway left beside the classifier's tables
// and index files (a writer still running keeps its own).
void RemoveLeftovers(const std::filesystem::path& folder);

}  // namespace kladr
