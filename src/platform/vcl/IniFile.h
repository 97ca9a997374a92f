// The configuration-file reader: "profile string" reading of an INI file.
//
// Rules a caller may rely on:
//   - The file is read once, when the object is made. It is windows-1251 text; a file that is
//     valid UTF-8 (with or without a byte-order mark) is read as UTF-8, and so is a file with the
//     mark whose text is damaged, each byte that begins no valid character read as "?". Lines
//     end in CR LF or LF.
//   - A section starts with a line "[name]"; the name is the text up to the first "]", blanks
//     around it removed. A key line is "key=value", split at the first "="; blanks around the
//     key are removed. Lines starting with ";" and lines without "=" are not keys.
//   - Section and key names are matched with only the Latin letters a-z folded to upper case;
//     every other byte (Cyrillic included) must match exactly. When a section or a key occurs
//     more than once, the first occurrence counts.
//   - A value has its leading and trailing blanks (bytes up to 32) removed, then one pair of
//     enclosing quotes (both " or both ') removed, then at most 2047 characters are kept (never
//     cutting inside a character).
//   - A missing file, a missing section, a missing key and a key with an empty value all read
//     as the default. Nothing here throws for bad input.
//   - A file is found by its name whatever the letter case of the name on disk.
// Names and values handed in and out are UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class IniFile {
public:
    // Longest value handed out, in characters.
    static constexpr std::size_t kMaxValueChars = 2047;

    // Reads the file at `path` (found whatever the letter case on disk). A missing or unreadable
    // file gives an empty configuration.
    explicit IniFile(std::string path);

    // The path as given.
    const std::string& FileName() const { return path_; }
    // True when the file was found and read.
    bool Loaded() const { return loaded_; }

    // The value of `key` in `section`, or `defaultValue` when it is missing or empty.
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view defaultValue = {}) const;
    // The value read as a decimal integer (leading sign allowed); `defaultValue` when missing,
    // empty or not a number.
    long ReadInteger(std::string_view section, std::string_view key, long defaultValue) const;

    // The key names of `section` in file order (each name once, as first written); empty when
    // the section is missing.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The section names in file order (each once, as first written).
    std::vector<std::string> ReadSections() const;
    bool SectionExists(std::string_view section) const;

private:
    struct Entry {
        std::string key;
        std::string value;  // as written, after removing the blanks around it
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };

    const Section* FindSection(std::string_view name) const;
    void Parse(std::string_view utf8Text);

    std::string path_;
    bool loaded_ = false;
    std::vector<Section> sections_;
};

}  // namespace vcl
