#include "tables/XMLErrLog.h"

#include <fstream>

#include "platform/fs/FileSystem.h"
#include "platform/locale/CodePage.h"
#include "support/Error.h"
#include "support/Tools.h"

namespace norvane {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr int kCountWidth = 7;
constexpr int kMoneyWidth = 10;

// Padded to the width; a longer text is kept whole.
std::string Fixed(const std::string& text, int width) {
    return nvlocale::Utf8Length(text) < static_cast<size_t>(width) ? FitWidth(text, width) : text;
}

std::string Count(int32_t n) { return Fixed(std::to_string(n), kCountWidth); }
std::string Money(int64_t amount) { return Fixed(MoneyToText(amount), kMoneyWidth); }

// The bytes a block takes in the file (the line break is ASCII, the same in both).
std::string BlockBytes(const std::string& block) {
    std::string bytes = nvlocale::Utf8ToCp1251(block);
    bytes += kCrLf;
    return bytes;
}

}  // namespace

TXMLErrLog::TXMLErrLog(std::string fileName) : TLog(std::move(fileName)) { Reset(); }

TXMLErrLog::~TXMLErrLog() {
    try {
        Finish();
    } catch (...) {
        // A destructor must not fail; the protocol stays as far as it got.
    }
}

void TXMLErrLog::SetFileName(std::string fileName) {
    stream_.Close();
    // TLog keeps its name private; a fresh base with the new name and the same options.
    TLogOptions options = Options;
    static_cast<TLog&>(*this) = TLog(std::move(fileName));
    Options = options;
}

void TXMLErrLog::Reset() {
    // The previous protocol stays as far as it got.
    stream_.Close();
    lastDocId_ = -1;
    docOpen_ = false;
    finished_ = false;
    headerBytes_ = -1;
    footerAt_ = -1;
}

// ---- text builders -----------------------------------------------------------------------------

std::string TXMLErrLog::Indent(int level) const {
    std::string s;
    AppendIndent(s, level);
    return s;
}

void TXMLErrLog::AppendIndent(std::string& b, int level) const {
    if (level >= 2 && level * IndentWidth > 0)
        b.append(static_cast<size_t>(level * IndentWidth), ' ');
}

std::string TXMLErrLog::OpenTag(std::string_view name) {
    std::string s = "<";
    s += name;
    s += '>';
    return s;
}

std::string TXMLErrLog::CloseTag(std::string_view name) {
    std::string s = "</";
    s += name;
    s += '>';
    return s;
}

std::string TXMLErrLog::Element(std::string_view name, std::string_view value) {
    std::string s;
    AppendElement(s, name, value);
    return s;
}

void TXMLErrLog::AppendLine(std::string& b, int level, std::string_view name,
                            std::string_view value) const {
    b += kCrLf;
    AppendIndent(b, level);
    AppendElement(b, name, value);
}

void TXMLErrLog::AppendElement(std::string& b, std::string_view name, std::string_view value) {
    b += '<';
    b += name;
    b += '>';
    AppendEscaped(b, value);
    b += "</";
    b += name;
    b += '>';
}

std::string TXMLErrLog::Instruction(std::string_view text) {
    std::string s = "<?";
    s += text;
    s += "?>";
    return s;
}

std::string TXMLErrLog::Escape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    AppendEscaped(out, value);
    return out;
}

void TXMLErrLog::AppendEscaped(std::string& out, std::string_view value) {
    // Nearly every byte stands for itself: the runs between the few that do not go in one
    // append each.
    size_t plain = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const char* replacement;
        switch (c) {
            case '&': replacement = "&amp;"; break;
            case '<': replacement = "&lt;"; break;
            case '>': replacement = "&gt;"; break;
            default:
                // A line break would split the item's line; other control characters are not
                // allowed in an XML 1.0 document at all.
                if (static_cast<unsigned char>(c) < 32 && c != '\t') replacement = " ";
                else continue;
        }
        out.append(value.data() + plain, i - plain);
        out += replacement;
        plain = i + 1;
    }
    out.append(value.data() + plain, value.size() - plain);
}

std::string TXMLErrLog::StatusCode(uint8_t status) {
    switch (status) {
        case 0: return "01";
        case 1: return "02";
        case 2: return "03";
        default: return {};
    }
}

std::string TXMLErrLog::HeaderText() const {
    const TXMLLogCommonInfo& c = CommonInfo;
    std::string h;
    auto line = [&](int level, const std::string& text) {
        if (!h.empty()) h += kCrLf;
        h += Indent(level);
        h += text;
    };
    line(0, Instruction("xml version='1.0' encoding='windows-1251'"));
    line(0, OpenTag("PROT_OBR_Тест2006"));
    line(2, OpenTag("ОбщСвПрот"));
    line(3, Element("ИмяОбрабФайла", c.FileName));
    line(3, Element("ДатаПрием", c.ReceiveDate));
    line(3, Element("ПрОбр", StatusCode(c.Status)));
    line(3, Element("КолДокОбр", Count(c.DocCount)));
    line(3, Element("КолДокОш", Count(c.ErrDocCount)));
    line(3, Element("КолДокОшАдр", Count(c.AdrErrDocCount)));
    line(3, Element("КолДокОшАдрИспр", Count(c.AdrFixedDocCount)));
    line(3, Element("КолДокПредФЛК", Count(c.WarnDocCount)));
    line(3, Element("КолДокПрин", Count(c.AcceptedDocCount)));
    line(3, Element("СуммаДох", Money(c.IncomeSum)));
    line(3, Element("СуммаИсчНал", Money(c.TaxCalcSum)));
    line(3, Element("СуммаУдержНал", Money(c.TaxHeldSum)));
    line(2, CloseTag("ОбщСвПрот"));
    line(2, OpenTag("СодПерСв"));
    return h;
}

// ---- writing -----------------------------------------------------------------------------------

// A protocol's first write starts the file anew: whatever an older file of that name held
// goes. A file that cannot be emptied is left to WriteBytes, which names it in its error.
void TXMLErrLog::StartFile() {
    if (nvfs::Exists(FileName())) nvfs::Truncate(FileName());
}

void TXMLErrLog::Append(const std::string& block) {
    if (headerBytes_ < 0) {
        StartFile();
        headerBytes_ = 0;
    }
    // Opened once for the protocol's blocks rather than for each of them: an error-heavy file
    // writes three blocks per certificate.
    if (!stream_.IsOpen()) {
        const bool existed = nvfs::Exists(FileName());
        if (nvfs::IoError e = stream_.Open(FileName()))
            throw Error(
                std::string(existed ? "Невозможно открыть файл" : "Невозможно создать файл") +
                " \"" + FileName() + "\": " + e.Reason());
    }
    if (nvfs::IoError e = stream_.Write(BlockBytes(block)))
        throw Error("Ошибка записи в файл \"" + FileName() + "\": " + e.Reason());
}

void TXMLErrLog::WriteHeader() { PutHeader({}); }

bool TXMLErrLog::PutHeader(std::string_view tail) {
    const std::string bytes = BlockBytes(HeaderText());
    bool anew = false;
    if (headerBytes_ < 0) {
        StartFile();
        WriteBytes(bytes, kFromBeginning);
    } else if (static_cast<long long>(bytes.size()) == headerBytes_) {
        WriteBytes(bytes, kFromBeginning);
    } else {
        ReplaceHeader(bytes, tail);
        anew = true;
    }
    headerBytes_ = static_cast<long long>(bytes.size());
    return anew;
}

void TXMLErrLog::ReplaceHeader(const std::string& bytes, std::string_view tail) {
    // The head changed its length: the file is written anew, head and blocks, and put in place
    // of the old one at once, so that a failure leaves the protocol as it was.
    const std::string& path = FileName();
    nvfs::ReplacementFile out(path);
    auto fail = [&](const nvfs::IoError& e, const std::string& file) {
        throw Error("Ошибка записи в файл \"" + file + "\": " + e.Reason());
    };
    if (nvfs::IoError e = out.Open())
        throw Error("Невозможно создать файл \"" + out.TempPath() + "\": " + e.Reason());
    // The blocks that follow go to the new file, opened again by its name.
    stream_.Close();
    if (nvfs::IoError e = out.Write(bytes)) fail(e, out.TempPath());
    std::ifstream in(path, std::ios::binary);
    if (in && in.seekg(headerBytes_)) {
        char chunk[64 * 1024];
        while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
            if (nvfs::IoError e =
                    out.Write(std::string_view(chunk, static_cast<size_t>(in.gcount()))))
                fail(e, out.TempPath());
            if (!in) break;
        }
    }
    if (!tail.empty())
        if (nvfs::IoError e = out.Write(tail)) fail(e, out.TempPath());
    if (nvfs::IoError e = out.Commit()) fail(e, path);
}

void TXMLErrLog::OpenDoc(int32_t numDoc, const std::string& nomSpr, const std::string& dataSpr) {
    std::string b;
    AppendIndent(b, 4);
    b += "<СвОшДок>";
    AppendLine(b, 5, "ИдДок", std::to_string(numDoc));
    AppendLine(b, 5, "НомСпр", nomSpr);
    AppendLine(b, 5, "ДатаСпр", dataSpr);
    Append(b);
}

void TXMLErrLog::CloseDoc() {
    std::string b;
    AppendIndent(b, 4);
    b += "</СвОшДок>";
    Append(b);
}

void TXMLErrLog::WriteError(TErrorInfo info) {
    if (info.NumDoc != lastDocId_) {
        if (lastDocId_ != -1) {
            CloseDoc();
            docOpen_ = false;
        }
        lastDocId_ = info.NumDoc;
        OpenDoc(info.NumDoc, info.NomSpr, info.DataSpr);
        docOpen_ = true;
    }
    std::string b;
    b.reserve(512);
    AppendIndent(b, 5);
    b += "<СвПоОшибке>";
    AppendLine(b, 6, "ПутОшЭл", info.Path);
    AppendLine(b, 6, "ЗнЭлем", info.Value);
    AppendLine(b, 6, "КодОшибки", std::to_string(info.Code));
    AppendLine(b, 6, "ТекстОш", CrLfToBlank(info.Text));
    AppendLine(b, 6, "ТипОшибки", std::to_string(ProtocolErrorType(info.ErrType)));
    if (info.ErrType == etAddressFixed) AppendLine(b, 6, "ИсправАдр", info.CorrectedAddress);
    b += kCrLf;
    AppendIndent(b, 5);
    b += "</СвПоОшибке>";
    Append(b);
}

void TXMLErrLog::Finish() {
    if (finished_) return;
    finished_ = true;
    if (docOpen_) {
        docOpen_ = false;
        CloseDoc();
    }
    std::string footer = Indent(2) + CloseTag("СодПерСв");
    footer += kCrLf;
    footer += Indent(0) + CloseTag("PROT_OBR_Тест2006");
    // A header that changed its length has the file written anew: the footer goes into the new
    // file too, so that the protocol is put in place whole, by one rename, and not written to
    // again after it (the command reads it back as soon as it is left alone).
    const std::string tail = BlockBytes(footer);
    if (PutHeader(tail)) {
        const nvfs::Status now = nvfs::Examine(FileName());
        footerAt_ = now.exists && now.size >= tail.size()
                        ? static_cast<long long>(now.size - tail.size())
                        : -1;
        return;
    }
    const nvfs::Status before = nvfs::Examine(FileName());
    Append(footer);
    footerAt_ = before.exists ? static_cast<long long>(before.size) : -1;
    if (nvfs::IoError e = stream_.Close())
        throw Error("Ошибка записи в файл \"" + FileName() + "\": " + e.Reason());
}

void TXMLErrLog::Reopen() {
    if (!finished_ || footerAt_ < 0) return;
    if (nvfs::IoError e = nvfs::Truncate(FileName(), static_cast<uint64_t>(footerAt_)))
        throw Error("Ошибка записи в файл \"" + FileName() + "\": " + e.Reason());
    footerAt_ = -1;
    finished_ = false;
    // Finish closed the last document block: a record opens a new one, whatever its NumDoc.
    docOpen_ = false;
    lastDocId_ = -1;
}

}  // namespace norvane
