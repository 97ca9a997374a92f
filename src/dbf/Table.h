// A DBF table read in place: dBase III (0x03, 0x83), dBase IV (0x8B), FoxPro 2.x (0xF5, 0xFB)
// and Visual FoxPro (0x30, 0x31, 0x32) files, mapped into memory so that records are read from
// the file as they are asked for and a table is never loaded whole.
//
// What a caller may rely on:
// - Records are numbered from 1 to RecordCount(). RecordCount() never exceeds what the file
//   really holds: min(header count, (file size - header length) / record length).
// - Field offsets come from the header's own lengths (header length, record length, field
//   lengths); a field that would reach past the record length is refused at Open.
// - The code page is the one the language-driver byte (byte 29) names: 0x65, 0x26 CP866; 0xC9,
//   0x57 windows-1251. A table without such a mark (0x00, or a mark of another code page) is read
//   in the code page its character fields show (TextCodePage: the reading that finds Russian
//   letters where the other finds box drawing and foreign signs). Its records are sampled from
//   the first until 4096 bytes above 0x7F have been seen: a few hundred records of Russian text.
//   Text that is all ASCII reads the same either way: it is taken as undecidedCodePage, or as
//   CP866 without one. When the text cannot decide, or fits neither code page (UTF-8 text, box
//   drawing amid CP866 letters), OpenOptions::undecidedCodePage decides; without one, Open
//   refuses the table with a dbf::Error that names the file and says why.
// - The sample is bounded by kTextSampleRecords when undecidedCodePage is set (KLADR's millions of
//   rows cost a few hundred records read); without it the sample may run to the end of a table
//   whose text stays ASCII, so that no record that could change the answer is left unread.
// - Text() gives UTF-8; Raw() gives the stored bytes (for index keys, compared as bytes).
// - Memo fields (M; G and P in FoxPro; B outside Visual FoxPro) are read from the memo file
//   beside the table, found whatever the letter case of its name: BOOK.FPT for FoxPro and Visual
//   FoxPro tables, BOOK.DBT for dBase III and IV (the other extension when that one is missing).
//   A table with memo fields and no memo file, or with a memo file whose header is broken, is
//   refused at Open; a memo that runs outside its file throws dbf::Error when it is read (see
//   MemoFile).
// - Deleted records stay readable; IsDeleted() tells them apart.
// - Every failure throws dbf::Error with a Russian text that names the file; a record number
//   out of range throws too. Nothing reads past the end of the file.
// - A Table is move-only; it may be read from several threads at once. Updates (writable tables)
//   are for one thread, with no reader at the same time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbf/Date.h"
#include "dbf/Field.h"
#include "dbf/MappedFile.h"
#include "dbf/MemoFile.h"
#include "platform/locale/CodePage.h"

namespace dbf {

struct OpenOptions {
    // The code page of an unmarked table whose text does not decide; nullopt refuses such a table.
    // The reference books refuse (a misread error book turns errors into warnings); KLADR, which
    // is distributed unmarked in CP866, passes Cp866.
    std::optional<nvlocale::CodePage> undecidedCodePage;
    // Map the file for in-place updates (WriteRaw, SetDeleted, SetCodePageMark).
    bool writable = false;
};

class Table {
public:
    // Records sampled at most for the code page of an unmarked table with an undecidedCodePage.
    static constexpr uint32_t kTextSampleRecords = 65536;

    static Table Open(const std::filesystem::path& path, const OpenOptions& options = {});

    Table(Table&&) noexcept = default;
    Table& operator=(Table&&) noexcept = default;

    const std::filesystem::path& Path() const { return path_; }
    uint8_t Version() const { return version_; }
    bool IsVisualFoxPro() const { return version_ == 0x30 || version_ == 0x31 || version_ == 0x32; }
    uint8_t CodePageMark() const { return mark_; }
    nvlocale::CodePage CodePage() const { return codePage_; }
    uint32_t RecordCount() const { return count_; }
    uint32_t HeaderRecordCount() const { return headerCount_; }
    uint16_t HeaderLength() const { return headerLength_; }
    uint16_t RecordLength() const { return recordLength_; }

    const std::vector<Field>& Fields() const { return fields_; }
    // Index of the field named `name` (letter case ignored); -1 when there is none.
    int FieldIndex(std::string_view name) const;
    // The field's index; throws dbf::Error naming the table when there is none.
    int RequireField(std::string_view name) const;

    // The whole record with its deletion flag at byte 0.
    std::string_view Record(uint32_t recno) const;
    bool IsDeleted(uint32_t recno) const { return Record(recno)[0] == '*'; }
    std::string_view Raw(uint32_t recno, int field) const;
    // UTF-8 text of the field with trailing blanks and NULs removed; of a memo (M) its whole text
    // from the memo file; of a picture or other binary memo "".
    std::string Text(uint32_t recno, int field) const;
    // The stored bytes of a memo field's memo ("" when it has none); throws dbf::Error for a field
    // that is no memo field and for a memo that runs outside the memo file.
    std::string_view Memo(uint32_t recno, int field) const;
    // The memo file; null when the table has no memo fields. Expressions keep it alive.
    const std::shared_ptr<const MemoFile>& Memos() const { return memo_; }
    // The field's number (N, F, I, Y and the VFP double B); nullopt when it holds none.
    std::optional<double> Number(uint32_t recno, int field) const;
    Date DateValue(uint32_t recno, int field) const;  // the empty date when it holds none
    std::optional<bool> Logical(uint32_t recno, int field) const;

    // In-place updates; the table must have been opened writable. `bytes` are in the table's code
    // page and are padded with blanks to the field's length; longer values throw.
    void WriteRaw(uint32_t recno, int field, std::string_view bytes);
    void SetDeleted(uint32_t recno, bool deleted);
    void SetCodePageMark(uint8_t mark);
    void Flush();

private:
    Table() = default;
    [[noreturn]] void Fail(const std::string& what) const;
    nvlocale::CodePage CodePageFromText(std::optional<nvlocale::CodePage> undecided) const;
    void OpenMemoFile();
    unsigned char* Mutable(size_t offset, size_t length);

    std::filesystem::path path_;
    MappedFile file_;
    uint8_t version_ = 0;
    uint8_t mark_ = 0;
    nvlocale::CodePage codePage_ = nvlocale::CodePage::Cp866;
    uint32_t headerCount_ = 0;
    uint32_t count_ = 0;
    uint16_t headerLength_ = 0;
    uint16_t recordLength_ = 0;
    std::vector<Field> fields_;
    std::shared_ptr<const MemoFile> memo_;
};

// The code page a language-driver byte names, nullopt for 0x00 and the marks we do not know.
std::optional<nvlocale::CodePage> CodePageOfMark(uint8_t mark);
// The mark we write for a code page: 0x65 for CP866, 0xC9 for windows-1251.
uint8_t MarkOfCodePage(nvlocale::CodePage cp);

}  // namespace dbf
