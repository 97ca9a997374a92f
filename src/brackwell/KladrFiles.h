// The files of the KLADR classifier, opened read-only from one folder: KLADR.DBF (regions,
// districts, cities, settlements) always, and STREET.DBF, DOMA.DBF, SOCRBASE.DBF and
// ALTNAMES.DBF when they are there. Files are found whatever the letter case of their names;
// an unmarked file (code-page byte 0x00, as the classifier is distributed) is read as CP866.
//
// What a caller may rely on: Open checks that every opened file has the character fields of the
// classifier's layout (NAME, SOCR, CODE, ... as the distribution has them) and throws
// dbf::Error with a Russian text naming the file and the field otherwise; after a successful
// Open the tables stay valid until Close or destruction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "dbf/Table.h"

namespace brackwell {

class KladrFiles {
public:
    enum class File { Kladr, Street, Doma, SocrBase, AltNames, Count };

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

private:
    std::optional<dbf::Table> tables_[static_cast<size_t>(File::Count)];
};

}  // namespace brackwell
