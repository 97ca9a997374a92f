#include "kladr/IndexFiles.h"

#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "dbf/Error.h"
#include "kladr/KladrFiles.h"
#include "platform/fs/FileSystem.h"
#include "platform/vcl/FileNames.h"

namespace kladr {

namespace fs = std::filesystem;
using File = KladrFiles::File;

namespace {

struct Indexed {
    File file;
    IndexedTable kind;
};
constexpr Indexed kIndexed[] = {{File::Kladr, IndexedTable::Objects},
                                {File::Street, IndexedTable::Streets},
                                {File::Doma, IndexedTable::Houses}};

void Build(const std::string& tablePath, const Indexed& x, const std::string& indexFile,
           const Progress& progress) {
    const dbf::Table t = KladrFiles::OpenTable(tablePath, x.file);
    TableIndex::Build(t, x.kind, progress).Write(indexFile, t);
}

// "<name>.part.<pid>.<n>": the temporary file of the seam's writer <pid>.
bool IsLeftover(const std::string& name, long& pid) {
    const size_t at = name.find(".part.");
    if (at == std::string::npos) return false;
    const std::string target = name.substr(0, at);
    bool ours = false;
    for (size_t i = 0; i < KladrFiles::kCount; ++i) {
        const fs::path table = KladrFiles::FileName(static_cast<File>(i));
        if (vcl::SameFileName(target, table.string()) ||
            vcl::SameFileName(target, IndexFileFor(table).string()))
            ours = true;
    }
    if (!ours) return false;
    char* end = nullptr;
    pid = std::strtol(name.c_str() + at + 6, &end, 10);
    return end && *end == '.' && pid > 0;
}

}  // namespace

std::vector<IndexFileState> IndexFileStates(const fs::path& folder) {
    std::vector<IndexFileState> out;
    for (const Indexed& x : kIndexed) {
        const std::string path = KladrFiles::Find(folder, x.file);
        if (path.empty()) continue;
        const dbf::Table t = KladrFiles::OpenTable(path, x.file);
        const fs::path wanted = IndexFileFor(path);
        std::string file = vcl::FindFileNoCase(folder.string(), wanted.filename().string());
        if (file.empty()) file = wanted.string();
        out.push_back({path, file, TableIndex::Check(file, t, x.kind)});
    }
    return out;
}

std::vector<std::string> MaintainIndexFiles(const fs::path& folder, IndexOption option,
                                            const Progress& progress) {
    if (KladrFiles::Find(folder, File::Kladr).empty())
        throw dbf::Error("Не найден файл КЛАДР " + (folder / "KLADR.DBF").string());
    if (option == IndexOption::Rebuild) RemoveLeftovers(folder);
    std::vector<std::string> written;
    for (const IndexFileState& s : IndexFileStates(folder)) {
        if (option == IndexOption::Verify) {
            if (s.state != TableIndex::State::Current)
                throw dbf::Error(std::string(s.state == TableIndex::State::Missing
                                                 ? "Нет индексного файла КЛАДР "
                                                 : "Индексный файл КЛАДР устарел: ") +
                                 s.file);
            continue;
        }
        if (option == IndexOption::Refresh && s.state == TableIndex::State::Current) continue;
        for (const Indexed& x : kIndexed)
            if (KladrFiles::Find(folder, x.file) == s.table) Build(s.table, x, s.file, progress);
        written.push_back(s.file);
    }
    return written;
}

std::vector<std::string> RefreshExistingIndexFiles(const fs::path& folder,
                                                   const Progress& progress) {
    std::vector<std::string> written;
    for (const IndexFileState& s : IndexFileStates(folder)) {
        if (s.state != TableIndex::State::Stale) continue;
        try {
            for (const Indexed& x : kIndexed)
                if (KladrFiles::Find(folder, x.file) == s.table)
                    Build(s.table, x, s.file, progress);
            written.push_back(s.file);
        } catch (const dbf::Error& e) {
            // A stale index is never left behind: without it the parser builds what it needs.
            if (nvfs::IoError r = nvfs::Remove(s.file))
                throw dbf::Error(std::string(e.what()) + "; не удалось удалить устаревший индекс " +
                                 s.file + ": " + r.Reason());
        }
    }
    return written;
}

void RemoveLeftovers(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        long pid = 0;
        if (!IsLeftover(entry.path().filename().string(), pid)) continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) continue;  // still running
        nvfs::Remove(entry.path().string());
    }
}

}  // namespace kladr
