// The files of the KLADR classifier, opened read-only from one folder: KLADR.DBF (regions,
// districts, cities, settlements) always, and STREET.DBF, DOMA.DBF, SOCRBASE.DBF and
// ALTNAMES.DBF when they are there. Files are found whatever the letter case of their names.
//
// What a caller may rely on:
//   - A table's code page is the one its language-driver byte names; an unmarked table (byte 29
//     0x00, as the classifier is distributed) is read in the code page its text shows, and as
//     CP866 when the text cannot decide.
//   - Open checks that every opened file has the character fields of the classifier's layout
//     (NAME, SOCR, CODE, ... as the distribution has them) and throws dbf::Error with a Russian
//     text naming the file and the field otherwise; nothing is open after a failed Open.
//   - After a successful Open the tables stay valid until Close, another Open or destruction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dbf/Table.h"

namespace kladr {

class KladrFiles {
public:
    enum class File { Kladr, Street, Doma, SocrBase, AltNames, Count };
    static constexpr size_t kCount = static_cast<size_t>(File::Count);

    // `requireAll`: the four further files must be present too.
    void Open(const std::filesystem::path& folder, bool requireAll);
    void Close();
    bool IsOpen() const { return tables_[0].has_value(); }

    // The table of a file, or nullptr when it is not open.
    const dbf::Table* Get(File f) const {
        const auto& t = tables_[static_cast<size_t>(f)];
        return t ? &*t : nullptr;
    }
    static const char* FileName(File f);
    // The path of the file in `folder` as it is spelt on disk; "" when it is not there.
    static std::string Find(const std::filesystem::path& folder, File f);
    // Opens one table of the classifier as Open does (code page, layout), read-only.
    static dbf::Table OpenTable(const std::string& path, File f);

private:
    std::optional<dbf::Table> tables_[kCount];
};

}  // namespace kladr
