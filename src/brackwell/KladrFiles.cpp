#include "brackwell/KladrFiles.h"

#include <initializer_list>

#include "dbf/Error.h"
#include "platform/vcl/FileNames.h"

namespace brackwell {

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
static_assert(std::size(kLayouts) == static_cast<size_t>(KladrFiles::File::Count));

}  // namespace

const char* KladrFiles::FileName(File f) { return kLayouts[static_cast<size_t>(f)].file; }

void KladrFiles::Open(const std::filesystem::path& folder, bool requireAll) {
    Close();
    std::optional<dbf::Table> opened[static_cast<size_t>(File::Count)];
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
        const Layout& l = kLayouts[i];
        const std::string path = vcl::FindFileNoCase(folder.string(), l.file);
        if (path.empty()) {
            if (i == 0 || requireAll)
                throw dbf::Error("Не найден файл КЛАДР " + (folder / l.file).string());
            continue;
        }
        // KLADR is distributed unmarked in CP866: that is its code page unless its text shows
        // another.
        dbf::OpenOptions options;
        options.undecidedCodePage = nvlocale::CodePage::Cp866;
        dbf::Table t = dbf::Table::Open(path, options);
        for (const char* field : l.fields) {
            const int k = t.FieldIndex(field);
            if (k < 0 || t.Fields()[static_cast<size_t>(k)].type != 'C')
                throw dbf::Error("Файл КЛАДР " + path + " не содержит символьного поля " + field);
        }
        opened[i] = std::move(t);
    }
    for (size_t i = 0; i < std::size(kLayouts); ++i) tables_[i] = std::move(opened[i]);
}

void KladrFiles::Close() {
    for (auto& t : tables_) t.reset();
}

}  // namespace brackwell
