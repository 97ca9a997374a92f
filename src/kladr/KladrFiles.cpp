#include "kladr/KladrFiles.h"

#include <initializer_list>

#include "dbf/Error.h"
#include "platform/vcl/FileNames.h"

namespace kladr {

namespace {

struct Layout {
    const char* file;
    std::initializer_list<const char*> fields;
};

// The character fields each file of the classifier carries (their lengths vary between
// editions, so only the names are checked).
const Layout kLayouts[] = {
    {"KLADR.DBF", {"NAME", "SOCR", "CODE", "INDEX", "GNINMB", "UNO", "OCATD", "STATUS"}},
    {"STREET.DBF", {"NAME", "SOCR", "CODE", "INDEX", "GNINMB", "UNO", "OCATD"}},
    {"DOMA.DBF", {"NAME", "KORP", "SOCR", "CODE", "INDEX", "GNINMB", "UNO", "OCATD"}},
    {"SOCRBASE.DBF", {"LEVEL", "SCNAME", "SOCRNAME", "KOD_T_ST"}},
    {"ALTNAMES.DBF", {"OLDCODE", "NEWCODE", "LEVEL"}},
};
static_assert(std::size(kLayouts) == KladrFiles::kCount);

}  // namespace

const char* KladrFiles::FileName(File f) { return kLayouts[static_cast<size_t>(f)].file; }

std::string KladrFiles::Find(const std::filesystem::path& folder, File f) {
    return vcl::FindFileNoCase(folder.string(), FileName(f));
}

dbf::Table KladrFiles::OpenTable(const std::string& path, File f) {
    // KLADR is distributed unmarked in CP866: that is its code page unless its text shows
    // another.
    dbf::OpenOptions options;
    options.undecidedCodePage = nvlocale::CodePage::Cp866;
    dbf::Table t = dbf::Table::Open(path, options);
    for (const char* field : kLayouts[static_cast<size_t>(f)].fields) {
        const int k = t.FieldIndex(field);
        if (k < 0 || t.Fields()[static_cast<size_t>(k)].type != 'C')
            throw dbf::Error("Файл КЛАДР " + path + " не содержит символьного поля " + field);
    }
    return t;
}

void KladrFiles::Open(const std::filesystem::path& folder, bool requireAll) {
    Close();
    std::optional<dbf::Table> opened[kCount];
    for (size_t i = 0; i < kCount; ++i) {
        const File f = static_cast<File>(i);
        const std::string path = Find(folder, f);
        if (path.empty()) {
            if (i == 0 || requireAll)
                throw dbf::Error("Не найден файл КЛАДР " + (folder / FileName(f)).string());
            continue;
        }
        opened[i] = OpenTable(path, f);
    }
    for (size_t i = 0; i < kCount; ++i) tables_[i] = std::move(opened[i]);
}

void KladrFiles::Close() {
    for (auto& t : tables_) t.reset();
}

}  // namespace kladr
