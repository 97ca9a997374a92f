// Writes a new DBF table record by record, streaming to disk (a table of millions of rows costs
// no memory). The file is written under a temporary name beside the target and renamed into
// place by Close(), so a reader never sees a half-written table and a failed write leaves the
// old file as it was.
//
// What a caller may rely on:
// - The result is a dBase III / FoxPro 2.x table (version 0x03, or 0x30 Visual FoxPro with its
//   263-byte backlink area) with the code-page mark of WriteOptions, the header and record
//   lengths counted exactly, the 0x0D terminator and the 0x1A end mark.
// - Append takes one text per field: C as UTF-8 (converted to the table's code page; a character
//   the code page lacks is an error unless WriteOptions::strictText is off, then it becomes '?'),
//   N and F as a decimal number ("." or ","; blank for no value), D as YYYYMMDD (blank for the
//   empty date), L as T/F/Y/N (blank for unset), I as a decimal integer. A value that does not
//   fit its field throws dbf::Error naming the field; the table is then not written.
// - Without Close() (an exception on the way) the temporary file is removed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"

namespace dbf {

struct FieldSpec {
    std::string name;  // up to 10 ASCII characters; written in upper case
    char type = 'C';
    uint16_t length = 0;
    uint8_t decimals = 0;
};

struct WriteOptions {
    nvlocale::CodePage codePage = nvlocale::CodePage::Cp866;
    // The language-driver byte; by default the mark of codePage (0x65 or 0xC9). 0 leaves the file
    // unmarked, as KLADR is distributed.
    std::optional<uint8_t> codePageMark;
    uint8_t version = 0x03;  // 0x03 or 0x30
    bool strictText = true;
};

class TableWriter {
public:
    static TableWriter Create(const std::filesystem::path& path, std::vector<FieldSpec> fields,
                              const WriteOptions& options = {});
    TableWriter(TableWriter&& other) noexcept;
    TableWriter& operator=(TableWriter&&) = delete;
    TableWriter(const TableWriter&) = delete;
    ~TableWriter();

    void Append(const std::vector<std::string>& values, bool deleted = false);
    // One record of exactly RecordLength() - 1 bytes, already in the table's code page.
    void AppendRaw(std::string_view bytes, bool deleted = false);
    uint32_t Count() const { return count_; }
    uint16_t RecordLength() const { return recordLength_; }
    // Encodes one value for field `i` as Append would (exposed for in-place updates).
    std::string Encode(size_t i, std::string_view value) const;
    void Close();

private:
    TableWriter() = default;
    void WriteOrFail(const void* data, size_t size);

    std::filesystem::path path_;
    std::unique_ptr<nvfs::ReplacementFile> out_;  // null once closed
    std::vector<FieldSpec> fields_;
    WriteOptions options_;
    uint16_t headerLength_ = 0;
    uint16_t recordLength_ = 0;
    uint32_t count_ = 0;
    std::string record_;
};

}  // namespace dbf
