// TXMLErrLog: the XML processing protocol of one input file. It sums the run up in a header
// (file, date, result code, certificate counts, money sums) and lists every error record,
// grouped by certificate:
//
//   header    <?xml version='1.0' encoding='windows-1251'?>, <PROT_OBR_Тест2006>, <ОбщСвПрот>
//             with the summary values, </ОбщСвПрот>, <СодПерСв>
//   documents one <СвОшДок> per run of consecutive records with the same NumDoc, holding
//             ИдДок, НомСпр, ДатаСпр and one <СвПоОшибке> per record
//   footer    </СодПерСв>, </PROT_OBR_Тест2006>
//
// What a caller may rely on:
//   - The file is windows-1251 (characters the code page lacks become "?"), lines end in
//     CR LF, level n >= 2 is indented by n x IndentWidth blanks. The file is kept open from a
//     protocol's first block to its footer, and every block is appended with one write, so the
//     file can be read between records and holds whole blocks only.
//   - Values are escaped as XML character data ("&", "<", ">"); the message text has every
//     CR LF replaced by one blank, and any other control character inside a value becomes a
//     blank, so each item stays on one line and the file stays well-formed.
//   - The header is written twice: by WriteHeader at the start of the run, and by Finish with
//     the final CommonInfo over the same bytes. Counts are padded to 7 characters and sums to
//     10, so the rewrite keeps the header's byte length whenever the values fit those widths
//     and FileName, ReceiveDate and IndentWidth are unchanged. A value that does not fit is
//     written whole rather than cut (a cut number would be wrong); the file is then rewritten
//     behind the longer header instead of being overwritten in place (by Finish with its
//     footer, so that the finished protocol is put in place by one rename and left alone).
//   - Finish completes the protocol once; later calls do nothing. Destroying an unfinished
//     protocol finishes it (a failure is swallowed there).
//   - A file that cannot be created or written raises norvane::Error naming it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs/FileSystem.h"
#include "support/Log.h"
#include "tables/ErrorTypes.h"

namespace norvane {

class TXMLErrLog : public TLog {
public:
    // The file is not touched.
    explicit TXMLErrLog(std::string fileName = {});
    ~TXMLErrLog() override;

    // The protocol file of the next run (the controller names each run's file).
    void SetFileName(std::string fileName);

    // Starts a new protocol: LastDocId -1, no document open, not finished. The previous file is
    // left as it is.
    void Reset();
    // Writes the header from CommonInfo at the start of the file. The first write of a
    // protocol (header or block) creates the file anew.
    void WriteHeader();
    // Opens a new document block when NumDoc changes, then appends the record's error block.
    void WriteError(TErrorInfo info);
    // Closes the open document block, rewrites the header with CommonInfo, appends the footer;
    // once per protocol (Finished is set before the writes).
    void Finish();
    // Takes the footer of a finished protocol back off the file, so that records may follow
    // again (the run learnt something after it finished its protocol); the next Finish closes
    // the protocol anew. Does nothing unless Finish completed. Raises when the file cannot be cut.
    void Reopen();

    // Blanks per indentation level (the controller sets 7).
    int32_t IndentWidth = 0;
    // The summary the next header write shows; assigned whole by the controller.
    TXMLLogCommonInfo CommonInfo;

    int32_t LastDocId() const { return lastDocId_; }
    bool DocOpen() const { return docOpen_; }
    bool Finished() const { return finished_; }

    // ---- text builders ----
    std::string Indent(int level) const;
    static std::string OpenTag(std::string_view name);
    static std::string CloseTag(std::string_view name);
    // OpenTag + escaped value + CloseTag.
    static std::string Element(std::string_view name, std::string_view value);
    static std::string Instruction(std::string_view text);
    static std::string Escape(std::string_view value);
    // 0 -> "01", 1 -> "02", 2 -> "03", anything else "".
    static std::string StatusCode(uint8_t status);
    // The header block (its lines joined by CR LF, without the final one).
    std::string HeaderText() const;

private:
    // The builders above, appending to a block in place: a file of faulty certificates writes
    // a block for every record.
    void AppendIndent(std::string& b, int level) const;
    static void AppendElement(std::string& b, std::string_view name, std::string_view value);
    // A line break, the level's indentation and the element.
    void AppendLine(std::string& b, int level, std::string_view name, std::string_view value) const;
    static void AppendEscaped(std::string& b, std::string_view value);
    void StartFile();
    void Append(const std::string& block);
    void OpenDoc(int32_t numDoc, const std::string& nomSpr, const std::string& dataSpr);
    void CloseDoc();
    // Writes the header from CommonInfo; true when its length changed and the file was written
    // anew, `tail` (bytes as on disk) after its blocks.
    bool PutHeader(std::string_view tail);
    // Puts the header in place of the one on disk when their lengths differ, `tail` at the end.
    void ReplaceHeader(const std::string& bytes, std::string_view tail);

    int32_t lastDocId_ = -1;
    bool docOpen_ = false;
    bool finished_ = false;
    // Bytes of the header on disk for this protocol (0 when blocks were appended before any
    // header); -1 before the protocol's first write.
    long long headerBytes_ = -1;
    // Where the footer of a finished protocol starts; -1 when there is none to take back.
    long long footerAt_ = -1;
    // The file, open for the blocks of the current protocol.
    nvfs::AppendStream stream_;
};

}  // namespace norvane
