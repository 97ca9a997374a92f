#include "cli/ProtocolSummary.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace nvcli {

std::string TrimProtocolText(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

namespace {

bool Is(const xmlChar* name, const char* expected) {
    return std::strcmp(reinterpret_cast<const char*>(name), expected) == 0;
}

// The protocol read as it streams by, so that memory stays small whatever its size: the head's
// values (the children of the root's first ОбщСвПрот, each with all the text below it), and
// every СвПоОшибке below the root (one inside another is part of it, not a record of its own)
// with the first ТипОшибки, КодОшибки and ТекстОш among its children. An element the file
// leaves open at its end counts as it stands.
class Reader {
public:
    explicit Reader(ProtocolSummary& s) : s_(s) {}

    // libxml2 found a document to read (something other than an empty file).
    void StartDocument() { started_ = true; }
    bool Started() const { return started_; }

    void Start(const xmlChar* name) {
        ++depth_;
        if (Is(name, "СвПоОшибке")) inListed_ = true;
        if (depth_ == 2 && !headSeen_ && Is(name, "ОбщСвПрот")) {
            headSeen_ = true;
            headDepth_ = depth_;
        } else if (headDepth_ && depth_ == headDepth_ + 1) {
            value_ = {reinterpret_cast<const char*>(name), {}};
            valueDepth_ = depth_;
        }
        if (recordDepth_ == 0 && depth_ >= 2 && Is(name, "СвПоОшибке")) {
            ++s_.errorRecords;
            recordDepth_ = depth_;
            field_ = nullptr;
            type_ = code_ = text_ = Field{};
        } else if (recordDepth_ && depth_ == recordDepth_ + 1) {
            Field* f = Is(name, "ТипОшибки")   ? &type_
                       : Is(name, "КодОшибки") ? &code_
                       : Is(name, "ТекстОш")   ? &text_
                                               : nullptr;
            // Only the first child of each name counts.
            field_ = f && !f->seen ? f : nullptr;
            if (field_) field_->seen = true;
        }
    }

    void End(const xmlChar* name) {
        // The listing's count: a record is counted at its end, one inside another once.
        if (inListed_ && Is(name, "СвПоОшибке")) {
            ++s_.listedRecords;
            inListed_ = false;
        }
        if (valueDepth_ == depth_) EndValue();
        if (headDepth_ == depth_) headDepth_ = 0;
        if (recordDepth_ && depth_ == recordDepth_ + 1) field_ = nullptr;
        if (recordDepth_ == depth_) EndRecord();
        --depth_;
    }

    void Text(const xmlChar* text, int len) {
        const char* t = reinterpret_cast<const char*>(text);
        if (valueDepth_) value_.second.append(t, static_cast<size_t>(len));
        if (field_) field_->text.append(t, static_cast<size_t>(len));
    }

    // The end of the file with elements still open.
    void Finish() {
        if (valueDepth_) EndValue();
        if (recordDepth_) EndRecord();
    }

private:
    struct Field {
        bool seen = false;
        std::string text;
    };

    void EndValue() {
        s_.values.emplace_back(value_.first, TrimProtocolText(value_.second));
        valueDepth_ = 0;
    }
    void EndRecord() {
        if (TrimProtocolText(type_.text) == "1")
            s_.fatalRecords.emplace_back(TrimProtocolText(code_.text),
                                         TrimProtocolText(text_.text));
        recordDepth_ = 0;
        field_ = nullptr;
    }

    ProtocolSummary& s_;
    bool started_ = false;
    int depth_ = 0;
    bool headSeen_ = false;
    int headDepth_ = 0;
    int valueDepth_ = 0;
    std::pair<std::string, std::string> value_;
    int recordDepth_ = 0;
    Field type_, code_, text_;
    Field* field_ = nullptr;
    bool inListed_ = false;
};

Reader& Of(void* ctx) {
    return *static_cast<Reader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

void OnStartDocument(void* ctx) { Of(ctx).StartDocument(); }
void OnStart(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*, int, const xmlChar**,
             int, int, const xmlChar**) {
    Of(ctx).Start(local);
}
void OnEnd(void* ctx, const xmlChar* local, const xmlChar*, const xmlChar*) { Of(ctx).End(local); }
void OnText(void* ctx, const xmlChar* text, int len) { Of(ctx).Text(text, len); }
void Quiet(void*, const char*, ...) {}

}  // namespace

std::string ProtocolSummary::Value(const std::string& name) const {
    for (const auto& [k, v] : values)
        if (k == name) return v;
    return {};
}

std::optional<ProtocolSummary> ReadProtocolSummary(const std::string& path, std::string& error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        error = "не удалось прочитать протокол " + path;
        return std::nullopt;
    }
    ProtocolSummary s;
    Reader reader(s);
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = &OnStartDocument;
    sax.startElementNs = &OnStart;
    sax.endElementNs = &OnEnd;
    sax.characters = &OnText;
    sax.cdataBlock = &OnText;
    sax.warning = &Quiet;
    sax.error = &Quiet;

    // Pulled through libxml2's reading parser, as a file it parses into a tree would be, so that
    // a protocol cut short gives what such a tree holds; but no tree is built.
    auto read = [](void* f, char* buffer, int len) -> int {
        const size_t got =
            std::fread(buffer, 1, static_cast<size_t>(len), static_cast<std::FILE*>(f));
        return got == 0 && std::ferror(static_cast<std::FILE*>(f)) ? -1 : static_cast<int>(got);
    };
    xmlParserCtxtPtr ctxt =
        xmlCreateIOParserCtxt(&sax, nullptr, read, nullptr, file.get(), XML_CHAR_ENCODING_NONE);
    if (!ctxt) {
        error = "не удалось прочитать протокол " + path;
        return std::nullopt;
    }
    ctxt->_private = &reader;
    // A protocol whose run did not finish it has no footer: read in recovery mode, as far as
    // it goes. No network and no entity from outside: it is our own plain document.
    xmlCtxtUseOptions(
        ctxt, XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlParseDocument(ctxt);
    s.wellFormed = ctxt->wellFormed && ctxt->errNo == XML_ERR_OK;
    xmlFreeParserCtxt(ctxt);
    reader.Finish();
    // An empty file, or one that cannot be read, holds no document at all.
    if (!reader.Started() || std::ferror(file.get())) {
        error = "не удалось прочитать протокол " + path;
        return std::nullopt;
    }

    // Recovery mode closes what is open, so the footer is checked in the text itself.
    std::fseek(file.get(), 0, SEEK_END);
    const long size = std::ftell(file.get());
    const long from = size > 256 ? size - 256 : 0;
    std::fseek(file.get(), from, SEEK_SET);
    std::string tail(static_cast<size_t>(size - from), '\0');
    tail.resize(std::fread(tail.data(), 1, tail.size(), file.get()));
    // "</PROT_OBR_" is ASCII; the rest of the name is windows-1251.
    s.finished = tail.find("</PROT_OBR_") != std::string::npos;
    return s;
}

}  // namespace nvcli
