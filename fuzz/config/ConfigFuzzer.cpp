// Fuzz target: any bytes as the configuration file. Besides what the sanitizers catch:
//   - every name and value the INI reader hands out is UTF-8 of at most its length limit, and
//     every section it lists is found again by name;
//   - every table is found by its name, and every element path of a field finds a field with
//     that path, never a later one than itself;
//   - with a value in every field, the INSERT statement built as text and the one built as the
//     automation string are the same statement.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/com/Variant.h"
#include "platform/locale/CodePage.h"
#include "platform/vcl/IniFile.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"

namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "config fuzz invariant broken: %s\n", what.c_str());
    std::abort();
}

void RequireUtf8(const std::string& text, const char* what) {
    if (!nvlocale::IsValidUtf8(text)) Fail(std::string(what) + " is not UTF-8: " + text);
}

// The input file, in memory when there is a memory file system, removed at exit.
struct InputFile {
    std::string path;
    InputFile() {
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = (base / ("nv-fuzz-config-" + std::to_string(::getpid()) + ".ini")).string();
    }
    ~InputFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

const std::string& InputPath() {
    static const InputFile file;
    return file.path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    vcl::IniFile ini(InputPath());
    for (const std::string& section : ini.ReadSections()) {
        RequireUtf8(section, "a section name");
        if (!ini.SectionExists(section)) Fail("a listed section is not found: " + section);
        for (const std::string& key : ini.ReadSection(section)) {
            RequireUtf8(key, "a key");
            const std::string value = ini.ReadString(section, key);
            RequireUtf8(value, "a value");
            if (nvlocale::Utf8Length(value) > vcl::IniFile::kMaxValueChars)
                Fail("a value longer than the reader hands out");
        }
    }

    norvane::TCustomTables tables;
    tables.LoadFromIni(ini);
    for (int t = 0; t < tables.Count(); ++t) {
        norvane::TCustomTable& table = *tables.Items(t);
        const int found = tables.IndexOfTable(table.Name());
        if (found < 0 || found > t) Fail("table " + table.Name() + " is not found by its name");
        for (int f = 0; f < table.FieldCount(); ++f) {
            const norvane::TCustomField& field = *table.Field(f);
            const int named = table.IndexOfField(field.Name());
            if (named < 0 || named > f) Fail("field " + field.Name() + " is not found by name");
            if (field.Source().empty() || field.IsAttribute()) continue;
            int ft = -1, ff = -1;
            const std::string path = table.ElementPath(f);
            if (!tables.FindFieldByPath(path, ft, ff)) Fail("no field for path " + path);
            if (ft > t || (ft == t && ff > f)) Fail("a later field for path " + path);
            if (!norvane::SameString(tables.Items(ft)->ElementPath(ff), path))
                Fail("the field found for " + path + " has another path");
        }
        for (int f = 0; f < table.FieldCount(); ++f)
            table.SetValueByIndex(f, com::Variant::FromUtf8("v'" + std::to_string(f)));
        const std::string text = table.BuildInsertSQL();
        const std::string automation = table.BuildInsertStatement().utf8();
        if (text != automation) Fail("two forms of the statement differ: " + text);
    }
    return 0;
}
