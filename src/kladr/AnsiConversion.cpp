#include "kladr/AnsiConversion.h"

#include <array>
#include <ctime>

#include "dbf/Error.h"
#include "dbf/MappedFile.h"
#include "dbf/Table.h"
#include "kladr/IndexFiles.h"
#include "kladr/KladrFiles.h"
#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"

namespace kladr {

namespace fs = std::filesystem;
using File = KladrFiles::File;

namespace {

constexpr int kNoCounterpart = -1;

// For every CP866 byte its windows-1251 byte, or kNoCounterpart.
const std::array<int, 256>& Cp866To1251() {
    static const std::array<int, 256> table = [] {
        std::array<int, 256> t{};
        for (int b = 0; b < 256; ++b) {
            if (b < 0x80) {
                t[b] = b;
                continue;
            }
            const std::string utf8 = nvlocale::Cp866ToUtf8(std::string(1, static_cast<char>(b)));
            const std::string out = nvlocale::Utf8ToCp1251(utf8, '\0');
            t[b] = out.size() == 1 && out[0] != '\0' ? static_cast<unsigned char>(out[0])
                                                     : kNoCounterpart;
        }
        return t;
    }();
    return table;
}

[[noreturn]] void Fail(const std::string& path, const nvfs::IoError& e) {
    throw dbf::Error("Не удалось записать таблицу КЛАДР " + path + ": " + e.Reason() + " (" +
                     nvfs::OpName(e.op) + ")");
}

// Rewrites one table in windows-1251 beside itself and renames it into place; without `recode`
// the text is windows-1251 already and only the mark is set.
void ConvertTable(const std::string& path, File which, bool recode, const Progress& progress) {
    const dbf::Table table = KladrFiles::OpenTable(path, which);
    const dbf::MappedFile bytes(path, false);
    const unsigned char* d = bytes.Data();
    const size_t headerLength = table.HeaderLength();
    const size_t recordLength = table.RecordLength();
    const uint32_t count = table.RecordCount();

    std::string header(reinterpret_cast<const char*>(d), headerLength);
    header[29] = static_cast<char>(dbf::MarkOfCodePage(nvlocale::CodePage::Cp1251));
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    header[1] = static_cast<char>(local.tm_year % 256);  // the date of the last change
    header[2] = static_cast<char>(local.tm_mon + 1);
    header[3] = static_cast<char>(local.tm_mday);

    const auto& map = Cp866To1251();
    nvfs::ReplacementFile out(path);
    if (nvfs::IoError e = out.Open()) Fail(path, e);
    if (nvfs::IoError e = out.Write(header)) Fail(path, e);
    std::string chunk;
    constexpr uint32_t kChunk = 4096;
    for (uint32_t first = 1; first <= count; first += kChunk) {
        const uint32_t last = std::min<uint64_t>(count, uint64_t{first} + kChunk - 1);
        chunk.assign(reinterpret_cast<const char*>(d) + headerLength + (first - 1) * recordLength,
                     (last - first + 1) * recordLength);
        for (uint32_t r = first; r <= last; ++r) {
            char* rec = chunk.data() + (r - first) * recordLength;
            for (const dbf::Field& f : table.Fields()) {
                if (!recode || f.type != dbf::FieldType::Character) continue;
                for (size_t k = f.offset; k < f.offset + f.length; ++k) {
                    const int to = map[static_cast<unsigned char>(rec[k])];
                    if (to == kNoCounterpart)
                        throw dbf::Error("Таблица КЛАДР " + path + " не перекодирована: в записи " +
                                         std::to_string(r) + " поле " + f.name +
                                         " содержит символ, которого нет в кодовой странице "
                                         "windows-1251");
                    rec[k] = static_cast<char>(to);
                }
            }
        }
        if (nvfs::IoError e = out.Write(chunk)) Fail(path, e);
        if (progress) progress(KladrFiles::FileName(which), last, count);
    }
    // What follows the records (the end mark) stays as it was.
    const size_t tail = headerLength + size_t{count} * recordLength;
    if (tail < bytes.Size()) {
        if (nvfs::IoError e =
                out.Write({reinterpret_cast<const char*>(d) + tail, bytes.Size() - tail}))
            Fail(path, e);
    }
    if (nvfs::IoError e = out.Commit()) Fail(path, e);
}

}  // namespace

ConversionReport ConvertToAnsi(const fs::path& folder, const Progress& progress,
                               const ConversionStepHook& afterEachTable) {
    if (KladrFiles::Find(folder, File::Kladr).empty())
        throw dbf::Error("Не найден файл КЛАДР " + (folder / "KLADR.DBF").string());
    RemoveLeftovers(folder);
    ConversionReport report;
    for (size_t i = 0; i < KladrFiles::kCount; ++i) {
        const File which = static_cast<File>(i);
        const std::string path = KladrFiles::Find(folder, which);
        if (path.empty()) continue;
        const dbf::Table t = KladrFiles::OpenTable(path, which);
        if (dbf::CodePageOfMark(t.CodePageMark()) == nvlocale::CodePage::Cp1251) {
            report.alreadyAnsi.push_back(path);
            continue;
        }
        // An unmarked table whose text reads as windows-1251 (converted by some other tool) only
        // gets the mark; anything else is recoded from CP866.
        const bool recode = t.CodePage() != nvlocale::CodePage::Cp1251;
        ConvertTable(path, which, recode, progress);
        (recode ? report.converted : report.marked).push_back(path);
        if (afterEachTable) afterEachTable(path);
    }
    report.indexesRebuilt = RefreshExistingIndexFiles(folder, progress);
    return report;
}

}  // namespace kladr
