// The SAX reader over libxml2's push parser, with the XSD validator plugged into the stream.
//
// The parser is fed the file in fixed chunks, so memory stays flat whatever the file's size.
// libxml2 calls our SAX functions; the validator, plugged behind them, sees each event right
// after us and reports what it finds through its own error function. Four things are done
// here on top of libxml2:
//   - character data is gathered and handed over as one run at the next other event, because
//     libxml2 cuts texts at its buffer boundaries and at entity references;
//   - an element end is held back until the next event, so that the validator's verdict on
//     the element (checked at its end tag) reaches the error handler before endElement;
//   - positions are counted here, in characters, because libxml2's own column counts bytes in
//     some paths and characters in others;
//   - with "read-ahead" (the default) libxml2 and the validator run on a thread of their own:
//     what they produce is recorded as events (EventBatch.h) and replayed to the handlers on the
//     caller's thread, a batch at a time (ReadAhead.h). Without it the same events are replayed
//     at once, inside libxml2's callbacks, on the caller's thread. Either way the handlers see the
//     same calls in the same order with the same positions, and a handler that fails sees no
//     further call.
#include <fcntl.h>
#include <libxml/SAX2.h>
#include <libxml/dict.h>
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlschemas.h>
#include <pthread.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/fs/FileSystem.h"
#include "platform/msxml/EventBatch.h"
#include "platform/msxml/LibxmlSupport.h"
#include "platform/msxml/ReadAhead.h"
#include "platform/msxml/SchemaCache.h"
#include "platform/msxml/StartTagScanner.h"
#include "platform/msxml/ValidityErrors.h"
#include "platform/msxml/msxml.h"

namespace msxml {

namespace {

using detail::CompiledSchemas;
using detail::Event;
using detail::EventBatch;
using detail::EventKind;
using detail::Text;

constexpr size_t kChunkBytes = 64 * 1024;
// libxml2's own ceiling for one text node without XML_PARSE_HUGE; the reader gathers runs
// itself, so it keeps the same ceiling on what it gathers.
constexpr size_t kMaxRunBytes = 10'000'000;
// libxml2's push parser has no ceiling on nesting of its own (its stream reader stops at 256);
// every open element costs the handlers memory, so the reader stops where the stream reader does.
constexpr size_t kMaxDepth = 256;
// libxml2 checks each attribute of a start tag against every earlier one; past this many the
// reader refuses the tag (see StartTagScanner).
constexpr size_t kMaxAttributes = 256;
// libxml2 keeps every name of a document in one dictionary, whose lookups slow down past some
// sixty thousand distinct names until a document's time grows with the square of their number;
// the reader stops there.
constexpr size_t kMaxNames = 65536;
constexpr const char* kOutOfMemoryMessage = "Not enough memory to read the document.";

class Locator final : public ISAXLocator {
public:
    int line = 0;
    int column = 0;
    int lineNumber() const override { return line; }
    int columnNumber() const override { return column; }
};

const char* Chars(const xmlChar* s) { return s ? reinterpret_cast<const char*>(s) : ""; }

// Lines and characters in a stretch of UTF-8, eight bytes at a time: every event moves the
// position over the bytes since the last one.
struct Advance {
    size_t lines = 0;
    size_t charsAfterLastLine = 0;  // characters after the last line break (all when none)
};

size_t CharactersIn(const unsigned char* p, const unsigned char* end) {
    // A character begins at every byte that is not a continuation byte (10xxxxxx).
    size_t continuation = 0;
    const unsigned char* q = p;
    for (; end - q >= 8; q += 8) {
        uint64_t w;
        std::memcpy(&w, q, 8);
        // At most the top bit of each byte is left: one multiply adds them up (std::popcount
        // would be a library call on the baseline instruction set).
        const uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
        continuation += static_cast<size_t>((marks * 0x0101010101010101ull) >> 56);
    }
    for (; q < end; ++q) continuation += (*q & 0xC0) == 0x80;
    return static_cast<size_t>(end - p) - continuation;
}

Advance Over(const unsigned char* p, const unsigned char* end) {
    Advance a;
    const unsigned char* lineStart = p;
    while (const void* nl = std::memchr(lineStart, '\n', static_cast<size_t>(end - lineStart))) {
        ++a.lines;
        lineStart = static_cast<const unsigned char*>(nl) + 1;
    }
    a.charsAfterLastLine = CharactersIn(lineStart, end);
    return a;
}

// One parse of one file. The reading side (Read and libxml2's callbacks) records events; the
// handlers' side (Replay) delivers them. With read-ahead the two run on two threads and share
// only the hand-over (ReadAhead) and, read-only, the document's name dictionary.
class ParseSession {
public:
    ParseSession(ISAXContentHandler* content, ISAXErrorHandler* errors, bool exhaustive,
                 const CompiledSchemas* schemas, bool readAhead)
        : content_(content),
          errors_(errors),
          exhaustive_(exhaustive),
          schemas_(schemas),
          readAhead_(readAhead) {}
    ~ParseSession() {
        if (dictionary_) xmlDictFree(dictionary_);
    }

    HRESULT Run(const std::string& path);
    // Reports a failure found before any byte is read (no position), on the caller's thread.
    HRESULT FailEarly(HRESULT code, const std::string& message);

private:
    struct Position {
        int line = 0;
        int column = 0;
    };

    // ---- libxml2 entry points (user data: the session) ----
    // No exception may cross libxml2's C frames: one raised here (memory running out while a
    // name or a text is recorded) ends the parse as a fatal error instead. Without read-ahead
    // what a callback recorded is delivered before it returns.
    static ParseSession* Of(void* data) { return static_cast<ParseSession*>(data); }
    template <class F>
    static void Entry(void* data, F&& step) noexcept {
        ParseSession* session = Of(data);
        try {
            step(*session);
        } catch (const std::bad_alloc&) {
            session->OutOfMemory();
        } catch (...) {
            session->Stop(com::E_UNEXPECTED);
        }
        session->Emit();
    }
    static void OnStartDocument(void* d) {
        Entry(d, [](ParseSession& s) { s.StartDocument(); });
    }
    static void OnEndDocument(void* d) {
        Entry(d, [](ParseSession& s) { s.EndDocument(); });
    }
    static void OnStartElementNs(void* d, const xmlChar* local, const xmlChar* prefix,
                                 const xmlChar* uri, int nbNamespaces, const xmlChar** namespaces,
                                 int nbAttributes, int nbDefaulted, const xmlChar** attributes) {
        Entry(d, [&](ParseSession& s) {
            s.StartElement(local, prefix, uri, nbNamespaces, namespaces, nbAttributes, attributes);
        });
    }
    static void OnEndElementNs(void* d, const xmlChar* local, const xmlChar* prefix,
                               const xmlChar* uri) {
        Entry(d, [&](ParseSession& s) { s.EndElement(local, prefix, uri); });
    }
    static void OnCharacters(void* d, const xmlChar* text, int len) {
        Entry(d, [&](ParseSession& s) { s.Characters(text, len); });
    }
    static void OnProcessingInstruction(void* d, const xmlChar* target, const xmlChar* data) {
        Entry(d, [&](ParseSession& s) { s.ProcessingInstruction(target, data); });
    }
    static void OnInternalSubset(void* d, const xmlChar* name, const xmlChar* publicId,
                                 const xmlChar* systemId) {
        Entry(d, [&](ParseSession& s) { s.InternalSubset(name, publicId, systemId); });
    }
    static void OnEntityDecl(void* d, const xmlChar* name, int type, const xmlChar* publicId,
                             const xmlChar* systemId, xmlChar* content) {
        Entry(d, [&](ParseSession& s) { s.EntityDecl(name, type, publicId, systemId, content); });
    }
    static void OnUnparsedEntityDecl(void* d, const xmlChar* name, const xmlChar*,
                                     const xmlChar* systemId, const xmlChar*) {
        Entry(d, [&](ParseSession& s) { s.RefuseExternal("entity", name, systemId); });
    }
    static xmlEntityPtr OnGetEntity(void* d, const xmlChar* name) {
        return Of(d)->GetEntity(name, false);
    }
    static xmlEntityPtr OnGetParameterEntity(void* d, const xmlChar* name) {
        return Of(d)->GetEntity(name, true);
    }
    static xmlParserInputPtr OnResolveEntity(void* d, const xmlChar*, const xmlChar* systemId) {
        Entry(d, [&](ParseSession& s) { s.RefuseExternal("resource", nullptr, systemId); });
        return nullptr;
    }
    static void OnParserError(void* d, xmlErrorPtr e) {
        Entry(d, [&](ParseSession& s) { s.ParserError(e); });
    }
    static void OnValidityError(void* d, xmlErrorPtr e) {
        Entry(d, [&](ParseSession& s) { s.ValidityError(e); });
    }

    // ---- the reading side: events ----
    void StartDocument();
    void EndDocument();
    void StartElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                      int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                      const xmlChar** attributes);
    void EndElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri);
    void Characters(const xmlChar* text, int len);
    void ProcessingInstruction(const xmlChar* target, const xmlChar* data);
    void InternalSubset(const xmlChar* name, const xmlChar* publicId, const xmlChar* systemId);
    void EntityDecl(const xmlChar* name, int type, const xmlChar* publicId, const xmlChar* systemId,
                    xmlChar* content);
    xmlEntityPtr GetEntity(const xmlChar* name, bool parameter);
    void RefuseExternal(const char* what, const xmlChar* name, const xmlChar* systemId);
    void ParserError(const xmlError* e);
    void ValidityError(const xmlError* e);

    // ---- the reading side: machinery ----
    // Reads the opened file to its end or to the stop, recording every event; the last one is
    // End. On the reading thread with read-ahead, else on the caller's.
    void Read(std::FILE* file, const std::string& path);
    void ReadDocument(std::FILE* file, const std::string& path);
    // Every event starts here: false when the parse has been stopped.
    bool Begin(bool characterData);
    void FlushRun();
    void FlushPendingEnd();
    // A batch that has grown full is handed over (read-ahead) or emptied (its events were
    // delivered already); only between events, so that a run and a start tag's attributes stay
    // in the batch that records them.
    void NextBatchIfFull();
    void Fatal(HRESULT code, const std::string& message);
    // Memory ran out (in libxml2 or in the reader): a fatal error that says so, when there is
    // still room to say it.
    void OutOfMemory();
    void Stop(HRESULT code);
    bool Halted();
    bool CallerStopped() const { return ahead_ ? ahead_->Stopped() : callerStopped_; }
    void UpdatePosition();
    Position Here();
    EventBatch& Batch() { return ahead_ ? ahead_->Current() : direct_; }
    Event& Record(EventKind kind, Position at);
    // A name libxml2 hands over from its dictionary, with its length; counts the distinct names.
    Text Name(const xmlChar* name);
    // A namespace URI from the dictionary (not counted among the names).
    static Text Uri(const xmlChar* uri) {
        return uri ? Text{Chars(uri), 0, static_cast<uint32_t>(std::strlen(Chars(uri)))}
                   : Text{"", 0, 0};
    }
    std::string_view View(const Text& t) { return Batch().View(t); }

    // ---- the handlers' side ----
    // Delivers what was recorded and not yet delivered, without read-ahead (with it, the caller
    // replays whole batches).
    void Emit();
    // Delivers the events of `batch` from `from` on; false once the replay is over (the parse
    // ended or a handler failed).
    bool Replay(const EventBatch& batch, size_t from);
    // Calls into a handler: a failing result (or an exception) stops the parse.
    template <class F>
    void Deliver(F&& call);
    void CallerStop(HRESULT code);
    HRESULT Result() const;

    ISAXContentHandler* content_;
    ISAXErrorHandler* errors_;
    const bool exhaustive_;
    const CompiledSchemas* schemas_;
    const bool readAhead_;

    // ---- shared: set before the reading thread starts, or read after it has ended ----
    detail::ReadAhead* ahead_ = nullptr;  // while read-ahead runs
    xmlDictPtr dictionary_ = nullptr;     // the document's names, kept until the replay is over

    // ---- the reading side ----
    const detail::ErrorCapture* capture_ = nullptr;
    xmlParserCtxtPtr ctxt_ = nullptr;
    EventBatch direct_;  // without read-ahead
    bool stopped_ = false;
    bool halted_ = false;
    bool inputUnsafe_ = false;  // inside an error raised while libxml2 converts or pushes input
    bool terminating_ = false;
    bool subsetSeen_ = false;
    bool utf8Mark_ = false;  // the file begins with a UTF-8 byte-order mark
    bool sawElement_ = false;
    HRESULT result_ = com::S_OK;

    // Position, counted from a checkpoint (an offset in libxml2's UTF-8 input).
    bool positionReady_ = false;
    unsigned long long checkpoint_ = 0;
    int line_ = 1;
    int column_ = 1;
    bool atStartTag_ = false;

    bool runOpen_ = false;        // character data not yet recorded as an event, at the batch's end
    uint32_t runStart_ = 0;       // where it begins in the batch's bytes
    std::string leafText_;        // text recorded since the last element start or end
    std::vector<Text> elements_;  // local names of the open elements
    std::unordered_set<const xmlChar*> names_;  // the distinct names met, as libxml2 interns them
    // The names met last, by a hash of their address, with their lengths: a document repeats a
    // few dozen names, and these are found here without a look into names_.
    struct RecentName {
        const xmlChar* name = nullptr;
        uint32_t size = 0;
    };
    RecentName recentNames_[256] = {};
    size_t depth_ = 0;
    std::vector<std::string> prefixes_;  // prefixes mapped by the open elements, in order
    std::vector<int> prefixCounts_;
    // The attributes of the start tag recorded last, for the validator's messages: valid until
    // the next event begins.
    detail::BatchAttributes tagAttributes_;
    std::string valueSubject_;  // subject of the value error reported since the last event

    struct PendingEnd {
        bool active = false;
        Text uri, local, qname;
        Position at;
    } pendingEnd_;

    // ---- the handlers' side ----
    Locator locator_;
    detail::BatchAttributes attributes_;
    size_t delivered_ = 0;  // events of direct_ delivered so far
    int inHandler_ = 0;     // without read-ahead: a handler runs (inside libxml2's callback)
    bool callerStopped_ = false;
    HRESULT callerResult_ = com::S_OK;  // the failing result that stopped the replay
    bool ended_ = false;                // the End event was replayed
    HRESULT endResult_ = com::S_OK;
};

// ---- the handlers' side ------------------------------------------------------------------------

template <class F>
void ParseSession::Deliver(F&& call) {
    if (callerStopped_) return;
    HRESULT hr;
    ++inHandler_;
    try {
        hr = call();
    } catch (const std::bad_alloc&) {
        hr = com::E_OUTOFMEMORY;
    } catch (...) {
        // A handler that raises stops the parse as if it had returned the failure.
        hr = com::E_UNEXPECTED;
    }
    --inHandler_;
    if (com::FAILED(hr)) CallerStop(hr);
}

void ParseSession::CallerStop(HRESULT code) {
    if (callerStopped_) return;
    callerStopped_ = true;
    callerResult_ = code;
    if (ahead_) ahead_->Stop();
}

HRESULT ParseSession::Result() const {
    if (callerStopped_) return callerResult_;
    if (ended_) return endResult_;
    // The reading side ended without its last event (it could not even record that).
    return stopped_ ? result_ : com::E_UNEXPECTED;
}

void ParseSession::Emit() {
    // A handler's own use of libxml2 may call back into the session while it runs.
    if (ahead_ || inHandler_ > 0) return;
    if (delivered_ < direct_.events.size()) Replay(direct_, delivered_);
    delivered_ = direct_.events.size();
}

bool ParseSession::Replay(const EventBatch& batch, size_t from) {
    auto v = [&](const Text& t) { return batch.View(t); };
    for (size_t i = from; i < batch.events.size(); ++i) {
        if (callerStopped_) return false;
        const Event& e = batch.events[i];
        locator_.line = e.line;
        locator_.column = e.column;
        switch (e.kind) {
            case EventKind::StartDocument:
                Deliver([&] { return content_->startDocument(); });
                break;
            case EventKind::EndDocument: Deliver([&] { return content_->endDocument(); }); break;
            case EventKind::StartPrefixMapping:
                Deliver([&] { return content_->startPrefixMapping(v(e.a), v(e.b)); });
                break;
            case EventKind::EndPrefixMapping:
                Deliver([&] { return content_->endPrefixMapping(v(e.a)); });
                break;
            case EventKind::StartElement:
                attributes_.Reset(&batch, e.firstAttribute, e.attributeCount);
                Deliver(
                    [&] { return content_->startElement(v(e.a), v(e.b), v(e.c), attributes_); });
                break;
            case EventKind::EndElement:
                Deliver([&] { return content_->endElement(v(e.a), v(e.b), v(e.c)); });
                break;
            case EventKind::Characters:
                Deliver([&] { return content_->characters(v(e.a)); });
                break;
            case EventKind::Instruction:
                Deliver([&] { return content_->processingInstruction(v(e.a), v(e.b)); });
                break;
            case EventKind::Error:
            case EventKind::FatalError:
                Deliver([&] {
                    std::string message(v(e.a));
                    return e.kind == EventKind::Error
                               ? errors_->error(&locator_, message, e.code)
                               : errors_->fatalError(&locator_, message, e.code);
                });
                break;
            case EventKind::End:
                ended_ = true;
                endResult_ = e.code;
                return false;
        }
    }
    return !callerStopped_;
}

HRESULT ParseSession::FailEarly(HRESULT code, const std::string& message) {
    locator_.line = 0;
    locator_.column = 0;
    if (errors_) {
        std::string text = message;
        Deliver([&] { return errors_->fatalError(&locator_, text, code); });
    }
    return callerStopped_ ? callerResult_ : code;
}

// ---- the reading side
// ----------------------------------------------------------------------------

Event& ParseSession::Record(EventKind kind, Position at) {
    Event& e = Batch().events.emplace_back();
    e.kind = kind;
    e.line = at.line;
    e.column = at.column;
    return e;
}

Text ParseSession::Name(const xmlChar* name) {
    if (!name) return Text{"", 0, 0};
    RecentName& slot = recentNames_[(reinterpret_cast<uintptr_t>(name) >> 4) & 255];
    if (slot.name != name) {
        slot.name = name;
        slot.size = static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(name)));
        names_.insert(name);
    }
    return Text{reinterpret_cast<const char*>(name), 0, slot.size};
}

void ParseSession::OutOfMemory() {
    if (stopped_) return;
    try {
        Fatal(com::E_OUTOFMEMORY, kOutOfMemoryMessage);
    } catch (...) {
        // Not even the message fits: the code alone says it.
    }
    Stop(com::E_OUTOFMEMORY);
}

void ParseSession::Stop(HRESULT code) {
    if (stopped_) return;
    stopped_ = true;
    result_ = code;
}

bool ParseSession::Halted() {
    // A handler has failed: nothing more is delivered, so nothing more is read.
    if (!stopped_ && CallerStopped()) Stop(com::E_ABORT);
    if (!stopped_) return false;
    // libxml2 may be stopped from inside its SAX callbacks only; an error callback can come
    // from the middle of an encoding switch or a buffer push. So the parser is halted at the
    // next SAX event, and until then every callback is ignored.
    if (!halted_ && ctxt_) {
        halted_ = true;
        xmlStopParser(ctxt_);
    }
    return true;
}

void ParseSession::UpdatePosition() {
    if (stopped_ || inputUnsafe_ || !ctxt_ || !positionReady_) return;
    xmlParserInputPtr in = ctxt_->input;
    // Only the document itself is counted; parameter entities pushed in the internal subset
    // keep the last position.
    if (!in || ctxt_->inputNr != 1 || !in->base || !in->cur) return;
    const unsigned long long here = static_cast<unsigned long long>(in->consumed) +
                                    static_cast<unsigned long long>(in->cur - in->base);
    if (here <= checkpoint_) return;
    if (checkpoint_ < in->consumed) {
        // The bytes since the checkpoint are gone from the buffer: take libxml2's numbers.
        line_ = in->line;
        column_ = in->col;
    } else {
        const Advance a = Over(in->base + (checkpoint_ - in->consumed), in->cur);
        if (a.lines > 0) {
            line_ += static_cast<int>(a.lines);
            column_ = 1 + static_cast<int>(a.charsAfterLastLine);
        } else {
            column_ += static_cast<int>(a.charsAfterLastLine);
        }
    }
    checkpoint_ = here;
}

ParseSession::Position ParseSession::Here() {
    UpdatePosition();  // does nothing while the input is unsafe to look at
    Position at;
    if (positionReady_) {
        at.line = line_;
        at.column = column_;
        // At a start tag libxml2 stands on its ">" (or "/>"): report the position after it,
        // as for end tags.
        if (atStartTag_ && !stopped_ && !inputUnsafe_ && ctxt_ && ctxt_->input &&
            ctxt_->inputNr == 1 && ctxt_->input->cur) {
            const xmlChar* cur = ctxt_->input->cur;
            if (cur[0] == '>') at.column += 1;
            else if (cur[0] == '/' && cur[1] == '>') at.column += 2;
        }
    } else if (ctxt_ && ctxt_->input) {
        // Plain numbers in the input record, safe to read at any time.
        at.line = ctxt_->input->line;
        at.column = ctxt_->input->col;
    }
    return at;
}

bool ParseSession::Begin(bool characterData) {
    if (Halted()) return false;
    atStartTag_ = false;
    valueSubject_.clear();
    tagAttributes_.Reset(nullptr, 0, 0);
    FlushPendingEnd();
    if (!characterData) {
        FlushRun();
        NextBatchIfFull();
    }
    return !stopped_;
}

void ParseSession::NextBatchIfFull() {
    if (stopped_ || !Batch().Full()) return;
    if (ahead_) {
        if (!ahead_->HandOver()) Stop(com::E_ABORT);
        return;
    }
    Emit();
    direct_.Clear();
    delivered_ = 0;
}

void ParseSession::FlushRun() {
    if (!runOpen_) return;
    runOpen_ = false;
    if (stopped_) return;
    EventBatch& batch = Batch();
    const Text run{nullptr, runStart_, static_cast<uint32_t>(batch.bytes.size() - runStart_)};
    const Position at = Here();
    if (content_) Record(EventKind::Characters, at).a = run;
    leafText_.append(batch.View(run));
}

void ParseSession::FlushPendingEnd() {
    if (!pendingEnd_.active || stopped_) return;
    pendingEnd_.active = false;
    if (content_) {
        Event& e = Record(EventKind::EndElement, pendingEnd_.at);
        e.a = pendingEnd_.uri;
        e.b = pendingEnd_.local;
        e.c = pendingEnd_.qname;
    }
    if (depth_ > 0) --depth_;
    if (!prefixCounts_.empty()) {
        for (int i = prefixCounts_.back(); i > 0 && !prefixes_.empty(); --i) {
            if (content_)
                Record(EventKind::EndPrefixMapping, pendingEnd_.at).a =
                    Batch().Keep(prefixes_.back());
            prefixes_.pop_back();
        }
        prefixCounts_.pop_back();
    }
    leafText_.clear();
}

void ParseSession::StartDocument() {
    if (Halted()) return;
    // A document of our own for the internal subset's entity declarations; no element is
    // ever added to it.
    xmlSAX2StartDocument(ctxt_);
    if (ctxt_->input) {
        // Up to here (the XML declaration, ASCII only) libxml2's numbers are exact; from here
        // on the position is counted over the converted text.
        line_ = ctxt_->input->line;
        column_ = ctxt_->input->col;
        checkpoint_ = static_cast<unsigned long long>(ctxt_->input->consumed) +
                      static_cast<unsigned long long>(ctxt_->input->cur - ctxt_->input->base);
        positionReady_ = true;
    }
    const Position at = Here();
    if (content_) Record(EventKind::StartDocument, at);
    // libxml2 lets a declared encoding override a UTF-8 byte-order mark, and would read UTF-8
    // text as windows-1251 without a word: a file marked as UTF-8 that declares another
    // encoding is not in the encoding it declares.
    const char* declared = reinterpret_cast<const char*>(ctxt_->encoding);
    if (utf8Mark_ && declared && strcasecmp(declared, "UTF-8") != 0 &&
        strcasecmp(declared, "UTF8") != 0)
        Fatal(kErrXmlEncoding,
              "The document begins with a UTF-8 byte-order mark but declares "
              "the encoding '" +
                  std::string(declared) + "'.");
}

void ParseSession::EndDocument() {
    if (!Begin(false)) return;
    const Position at = Here();
    if (content_) Record(EventKind::EndDocument, at);
}

void ParseSession::StartElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri,
                                int nbNamespaces, const xmlChar** namespaces, int nbAttributes,
                                const xmlChar** attributes) {
    if (!Begin(false)) return;
    if (depth_ >= kMaxDepth) {
        Fatal(kErrXmlLimit, "Element '" + std::string(Chars(local)) + "' is nested deeper than " +
                                std::to_string(kMaxDepth) + " levels, the reader's limit.");
        return;
    }
    // libxml2 hands over the names from its dictionary: one pointer per distinct name, valid as
    // long as the dictionary.
    const Text localName = Name(local);
    const Text prefixName = prefix ? Name(prefix) : Text{"", 0, 0};
    const Text uriName = Uri(uri);
    for (int i = 0; i < nbAttributes; ++i) {
        Name(attributes[5 * i]);
        if (attributes[5 * i + 1]) Name(attributes[5 * i + 1]);
    }
    if (names_.size() > kMaxNames) {
        Fatal(kErrXmlLimit, "The document uses more than " + std::to_string(kMaxNames) +
                                " distinct names, the reader's limit.");
        return;
    }
    atStartTag_ = true;
    sawElement_ = true;
    leafText_.clear();
    if (depth_ == elements_.size()) elements_.emplace_back();
    elements_[depth_++] = localName;

    const Position at = Here();
    EventBatch& batch = Batch();
    for (int i = 0; i < nbNamespaces; ++i) {
        prefixes_.emplace_back(Chars(namespaces[2 * i]));
        if (content_) {
            Event& e = Record(EventKind::StartPrefixMapping, at);
            e.a = batch.Keep(prefixes_.back());
            e.b = batch.Keep(Chars(namespaces[2 * i + 1]));
        }
    }
    prefixCounts_.push_back(nbNamespaces);

    // The qualified name is the local name unless there is a prefix.
    auto qualified = [&](const Text& prefixText, const Text& localText) {
        if (prefixText.size == 0) return localText;
        std::string q(batch.View(prefixText));
        q += ':';
        q += batch.View(localText);
        return batch.Keep(q);
    };
    const uint32_t first = static_cast<uint32_t>(batch.attributes.size());
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar** a = attributes + 5 * i;  // local, prefix, URI, value begin, value end
        detail::Attribute& item = batch.attributes.emplace_back();
        item.local = Name(a[0]);
        item.qname = a[1] ? qualified(Name(a[1]), item.local) : item.local;
        item.uri = Uri(a[2]);
        const size_t len = static_cast<size_t>(a[4] - a[3]);
        // Without entity substitution libxml2 leaves references in attribute values ("&#38;"
        // for "&", "&name;" for a declared entity); the handler gets the value itself.
        if (std::memchr(a[3], '&', len)) {
            xmlChar* decoded = xmlStringLenDecodeEntities(ctxt_, a[3], static_cast<int>(len),
                                                          XML_SUBSTITUTE_REF, 0, 0, 0);
            item.value = batch.Keep(Chars(decoded));
            xmlFree(decoded);
        } else {
            item.value = batch.Keep(std::string_view(reinterpret_cast<const char*>(a[3]), len));
        }
    }
    const uint32_t count = static_cast<uint32_t>(batch.attributes.size()) - first;
    tagAttributes_.Reset(&batch, first, count);
    if (content_) {
        Event& e = Record(EventKind::StartElement, at);
        e.a = uriName;
        e.b = localName;
        e.c = qualified(prefixName, localName);
        e.firstAttribute = first;
        e.attributeCount = count;
    }
}

void ParseSession::EndElement(const xmlChar* local, const xmlChar* prefix, const xmlChar* uri) {
    if (!Begin(false)) return;
    const Position at = Here();
    pendingEnd_.active = true;
    pendingEnd_.uri = Uri(uri);
    pendingEnd_.local = Name(local);
    if (prefix) {
        std::string q(Chars(prefix));
        q += ':';
        q += Chars(local);
        pendingEnd_.qname = Batch().Keep(q);
    } else {
        pendingEnd_.qname = pendingEnd_.local;
    }
    pendingEnd_.at = at;
}

void ParseSession::Characters(const xmlChar* text, int len) {
    if (!Begin(true) || len <= 0) return;
    EventBatch& batch = Batch();
    if (!runOpen_) {
        runOpen_ = true;
        runStart_ = static_cast<uint32_t>(batch.bytes.size());
    }
    if (batch.bytes.size() - runStart_ + static_cast<size_t>(len) > kMaxRunBytes) {
        Fatal(kErrXmlLimit, "A text of more than " + std::to_string(kMaxRunBytes) +
                                " bytes exceeds the reader's limit for one text node.");
        return;
    }
    batch.bytes.append(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
}

void ParseSession::ProcessingInstruction(const xmlChar* target, const xmlChar* data) {
    if (!Begin(false)) return;
    const Position at = Here();
    if (content_) {
        EventBatch& batch = Batch();
        Event& e = Record(EventKind::Instruction, at);
        e.a = batch.Keep(Chars(target));
        e.b = batch.Keep(Chars(data));
    }
}

void ParseSession::InternalSubset(const xmlChar* name, const xmlChar* publicId,
                                  const xmlChar* systemId) {
    if (Halted()) return;
    if (publicId || systemId) {
        RefuseExternal("DTD", name, systemId ? systemId : publicId);
        return;
    }
    // libxml2's validator plug may report the same declaration twice; a second call would
    // throw away the entities declared so far.
    if (subsetSeen_) return;
    subsetSeen_ = true;
    xmlSAX2InternalSubset(ctxt_, name, publicId, systemId);
}

void ParseSession::EntityDecl(const xmlChar* name, int type, const xmlChar* publicId,
                              const xmlChar* systemId, xmlChar* content) {
    if (Halted()) return;
    if (type == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
        type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY ||
        systemId) {
        RefuseExternal("entity", name, systemId ? systemId : publicId);
        return;
    }
    xmlSAX2EntityDecl(ctxt_, name, type, publicId, systemId, content);
}

xmlEntityPtr ParseSession::GetEntity(const xmlChar* name, bool parameter) {
    if (stopped_) return nullptr;
    return parameter ? xmlSAX2GetParameterEntity(ctxt_, name) : xmlSAX2GetEntity(ctxt_, name);
}

void ParseSession::RefuseExternal(const char* what, const xmlChar* name, const xmlChar* systemId) {
    std::string message = std::string("The document refers to the external ") + what;
    if (name) message += std::string(" '") + Chars(name) + "'";
    if (systemId) message += std::string(" at '") + Chars(systemId) + "'";
    message += "; external DTDs and entities are not loaded.";
    Fatal(kErrXmlForbidden, message);
}

void ParseSession::Fatal(HRESULT code, const std::string& message) {
    if (stopped_) return;
    // What was read before the fault is handed over first, so the handler sees the document
    // up to the point where it breaks.
    atStartTag_ = false;
    FlushPendingEnd();
    FlushRun();
    if (stopped_) return;
    const Position at = Here();
    if (errors_) {
        Event& e = Record(EventKind::FatalError, at);
        e.a = Batch().Keep(message);
        e.code = code;
    }
    Stop(code);
}

void ParseSession::ParserError(const xmlError* e) {
    if (!e) return;
    // Errors raised by a handler's own use of libxml2 are not this document's (a handler runs
    // inside libxml2's callbacks only without read-ahead).
    if (!ahead_ && inHandler_ > 0) {
        if (capture_) capture_->Forward(e);
        return;
    }
    if (stopped_) return;
    if (e->domain == XML_FROM_SCHEMASV) {
        ValidityError(e);
        return;
    }
    if (e->level == XML_ERR_WARNING) return;
    if (e->code == XML_ERR_NO_MEMORY) {
        OutOfMemory();
        return;
    }
    // An end tag is held back until the next event, so the element it closed still counts in
    // depth_: the elements really open are those below it.
    const size_t open = depth_ - (pendingEnd_.active && depth_ > 0 ? 1 : 0);
    HRESULT code = kErrXmlSyntax;
    switch (e->code) {
        case XML_ERR_DOCUMENT_EMPTY: code = kErrXmlNotXml; break;
        case XML_ERR_INVALID_CHAR:
        case XML_ERR_INVALID_ENCODING:
        case XML_ERR_UNSUPPORTED_ENCODING:
        case XML_ERR_UNKNOWN_ENCODING:
        case XML_ERR_ENCODING_NAME:
        case XML_I18N_CONV_FAILED:
        case XML_I18N_NO_HANDLER:
        case XML_I18N_NO_NAME:
        case XML_IO_ENCODER: code = kErrXmlEncoding; break;
        case XML_ERR_ENTITY_LOOP:
        case XML_ERR_NAME_TOO_LONG: code = kErrXmlLimit; break;
        case XML_ERR_EXT_ENTITY_STANDALONE:
        case XML_ERR_EXT_SUBSET_NOT_FINISHED: code = kErrXmlForbidden; break;
        default:
            if (e->domain == XML_FROM_I18N) code = kErrXmlEncoding;
            // Past the end of a closed document element the document is whole: what follows
            // it is out of place, not missing.
            else if (terminating_ && (!sawElement_ || open > 0))
                code = sawElement_ ? kErrXmlTruncated : kErrXmlNotXml;
            break;
    }
    std::string message = detail::MessageOf(e);
    if (message.empty()) message = "The document is not well-formed.";
    // At the end of the data libxml2 speaks of "extra content" for a document that simply
    // stops: say what is wrong.
    if (terminating_ && e->code == XML_ERR_DOCUMENT_END) {
        if (!sawElement_) message = "The document has no document element.";
        else if (open > 0)
            message = "Unexpected end of the document: element '" +
                      std::string(View(elements_[open - 1])) + "' is not closed.";
    }
    // Conversion errors come while libxml2 rebuilds its input buffer: its pointers may be
    // stale, so the last known position stands.
    inputUnsafe_ = e->domain == XML_FROM_I18N || e->domain == XML_FROM_IO;
    Fatal(code, message);
    inputUnsafe_ = false;
}

void ParseSession::ValidityError(const xmlError* e) {
    if (!e || stopped_ || e->level == XML_ERR_WARNING) return;
    if (e->code == XML_ERR_NO_MEMORY) {
        OutOfMemory();
        return;
    }
    if (e->code == XML_SCHEMAV_INTERNAL) {
        Fatal(kErrSchemaUnusable, "The schema validator failed: " + detail::MessageOf(e));
        return;
    }
    detail::ValidityScene scene;
    if (depth_ > 0) scene.currentElement = View(elements_[depth_ - 1]);
    if (depth_ > 1) scene.parentElement = View(elements_[depth_ - 2]);
    scene.elementText = leafText_;
    scene.attributes = &tagAttributes_;
    scene.schemas = schemas_;
    detail::TranslatedError t = detail::TranslateValidityError(*e, scene);
    if (t.valueError) {
        if (t.subject == valueSubject_) return;  // a second verdict on the same value
        valueSubject_ = t.subject;
    }
    const Position at = Here();
    if (errors_) {
        Event& event = Record(EventKind::Error, at);
        event.a = Batch().Keep(t.message);
        event.code = t.code;
    }
    if (!exhaustive_) Stop(t.code);
}

void ParseSession::Read(std::FILE* file, const std::string& path) {
    try {
        ReadDocument(file, path);
    } catch (const std::bad_alloc&) {
        OutOfMemory();
    } catch (...) {
        Stop(com::E_UNEXPECTED);
    }
    ctxt_ = nullptr;
    // The last event says how the parse ended; with read-ahead the caller stops replaying there.
    try {
        Record(EventKind::End, Position{}).code = stopped_ ? result_ : com::S_OK;
    } catch (...) {
        // Without it the caller takes the result from the session once this side has ended.
    }
    Emit();
    if (ahead_) {
        if (!CallerStopped()) ahead_->HandOver();
        ahead_->Finish();
    }
}

void ParseSession::ReadDocument(std::FILE* file, const std::string& path) {
    detail::ErrorCapture capture(this, &ParseSession::OnParserError);
    capture_ = &capture;
    // Failures before libxml2 has read anything have no position.
    auto failFirst = [&](HRESULT code, const std::string& message) {
        if (errors_) {
            Event& e = Record(EventKind::FatalError, Position{});
            e.a = Batch().Keep(message);
            e.code = code;
        }
        Stop(code);
    };

    std::vector<char> buffer(kChunkBytes);
    // libxml2 guesses the encoding from the first four bytes; the XML declaration then says it.
    size_t got = std::fread(buffer.data(), 1, 4, file);
    if (std::ferror(file))
        return failFirst(kErrResourceNotFound, "The file '" + path + "' cannot be read.");
    utf8Mark_ = got >= 3 && std::memcmp(buffer.data(), "\xEF\xBB\xBF", 3) == 0;

    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startDocument = &OnStartDocument;
    sax.endDocument = &OnEndDocument;
    sax.startElementNs = &OnStartElementNs;
    sax.endElementNs = &OnEndElementNs;
    // Whitespace and CDATA are character data like any other (the validator's plug hands CDATA
    // to the ignorable-whitespace function, so both must point here).
    sax.characters = &OnCharacters;
    sax.ignorableWhitespace = &OnCharacters;
    sax.cdataBlock = &OnCharacters;
    sax.processingInstruction = &OnProcessingInstruction;
    sax.internalSubset = &OnInternalSubset;
    sax.entityDecl = &OnEntityDecl;
    sax.unparsedEntityDecl = &OnUnparsedEntityDecl;
    sax.getEntity = &OnGetEntity;
    sax.getParameterEntity = &OnGetParameterEntity;
    sax.resolveEntity = &OnResolveEntity;

    xmlSAXHandlerPtr saxPtr = &sax;
    void* userData = this;
    struct Resources {
        xmlSchemaValidCtxtPtr validator = nullptr;
        xmlSchemaSAXPlugPtr plug = nullptr;
        xmlParserCtxtPtr parser = nullptr;
        ~Resources() {
            if (parser) {
                if (parser->myDoc) xmlFreeDoc(parser->myDoc);
                parser->myDoc = nullptr;
                xmlFreeParserCtxt(parser);
            }
            if (plug) xmlSchemaSAXUnplug(plug);
            if (validator) xmlSchemaFreeValidCtxt(validator);
        }
    } res;

    if (schemas_) {
        res.validator = xmlSchemaNewValidCtxt(schemas_->schema);
        if (!res.validator)
            return failFirst(com::E_OUTOFMEMORY, "The schema validator cannot be created.");
        xmlSchemaSetValidStructuredErrors(res.validator, &OnValidityError, this);
        res.plug = xmlSchemaSAXPlug(res.validator, &saxPtr, &userData);
        if (!res.plug)
            return failFirst(kErrSchemaUnusable,
                             "The schema validator cannot be attached to the reader.");
    }

    res.parser = xmlCreatePushParserCtxt(saxPtr, userData, buffer.data(), static_cast<int>(got),
                                         path.c_str());
    if (!res.parser) return failFirst(com::E_OUTOFMEMORY, "The parser cannot be created.");
    ctxt_ = res.parser;
    // The names the events carry stay valid until the caller has replayed the last of them,
    // after libxml2's context is gone: with read-ahead, and also in line, where what the last
    // callback recorded (the end of a parse refused at a limit) is delivered after the context
    // is freed.
    if (ctxt_->dict) {
        xmlDictReference(ctxt_->dict);
        dictionary_ = ctxt_->dict;
    }
    // No network, no DTD loading, no entity substitution (so no external entity is ever read),
    // and libxml2's default limits (no XML_PARSE_HUGE).
    xmlCtxtUseOptions(ctxt_, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
    ctxt_->replaceEntities = 0;
    ctxt_->loadsubset = 0;
    ctxt_->validate = 0;
    ctxt_->keepBlanks = 1;
    // The plug's entity-reference hook hands the wrong context to the validator; the
    // references' contents reach us (and the validator) as text anyway.
    ctxt_->sax->reference = nullptr;

    detail::StartTagScanner tags(kMaxAttributes);
    tags.Feed(std::string_view(buffer.data(), std::min<size_t>(got, 4)));
    while (!Halted()) {
        got = std::fread(buffer.data(), 1, buffer.size(), file);
        if (got == 0) {
            if (std::ferror(file))
                Fatal(kErrResourceNotFound, "The file '" + path + "' cannot be read.");
            break;
        }
        // libxml2 gets the bytes up to a start tag with too many attributes, and never that
        // tag: it would compare each of its attributes with every other.
        const size_t refused = tags.Feed(std::string_view(buffer.data(), got));
        const size_t feed = refused == detail::StartTagScanner::npos ? got : refused;
        if (feed > 0) xmlParseChunk(ctxt_, buffer.data(), static_cast<int>(feed), 0);
        UpdatePosition();
        if (refused != detail::StartTagScanner::npos) {
            Fatal(kErrXmlLimit, "A start tag has more than " + std::to_string(kMaxAttributes) +
                                    " attributes, the reader's limit.");
            break;
        }
    }
    if (!Halted()) {
        terminating_ = true;
        xmlParseChunk(ctxt_, nullptr, 0, 1);
    }
    // libxml2 stops quietly on some faults (an encoder failure on pushed data reports no
    // parser error of its own); such a document must not pass as read.
    if (!stopped_ && !ctxt_->wellFormed) Fatal(kErrXmlSyntax, "The document is not well-formed.");
    capture_ = nullptr;
}

HRESULT ParseSession::Run(const std::string& path) {
    if (content_) Deliver([&] { return content_->putDocumentLocator(&locator_); });
    if (callerStopped_) return callerResult_;

    const nvfs::Status st = nvfs::Examine(path);
    if (!st.exists)
        return FailEarly(kErrResourceNotFound,
                         "The system cannot locate the resource specified: '" + path + "' (" +
                             std::strerror(st.error) + ").");
    if (st.directory)
        return FailEarly(
            kErrResourceNotFound,
            "The system cannot locate the resource specified: '" + path + "' is a folder.");
    // Opened without waiting, and judged by what was opened: a FIFO or a device put in the
    // file's place would block the open or the reads forever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FailEarly(kErrResourceNotFound,
                         "The system cannot locate the resource specified: '" + path + "' (" +
                             std::strerror(errno) + ").");
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        return FailEarly(kErrResourceNotFound,
                         "The system cannot locate the resource specified: '" + path +
                             "' is not a regular file.");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
    if (!file) {
        const int why = errno;
        ::close(fd);
        return FailEarly(kErrResourceNotFound,
                         "The file '" + path + "' cannot be read (" + std::strerror(why) + ").");
    }

    if (readAhead_) {
        detail::ReadAhead ahead;
        ahead_ = &ahead;
        std::thread reader;
        try {
            reader = std::thread([&] { Read(file.get(), path); });
        } catch (const std::system_error&) {
            // No thread to be had: the document is read on this one.
            ahead_ = nullptr;
        }
        if (reader.joinable()) {
            pthread_setname_np(reader.native_handle(), "nv-reader");
            while (EventBatch* batch = ahead.Next()) {
                const bool more = Replay(*batch, 0);
                ahead.GiveBack(batch);
                if (!more) break;
            }
            reader.join();
            ahead_ = nullptr;
            return Result();
        }
    }
    Read(file.get(), path);
    return Result();
}

class ReaderImpl final : public SAXXMLReader {
public:
    HRESULT putFeature(std::string_view name, bool value) override {
        if (bool* f = Feature(name)) {
            *f = value;
            return com::S_OK;
        }
        return com::E_INVALIDARG;
    }
    HRESULT getFeature(std::string_view name, bool& value) const override {
        if (const bool* f = const_cast<ReaderImpl*>(this)->Feature(name)) {
            value = *f;
            return com::S_OK;
        }
        return com::E_INVALIDARG;
    }
    HRESULT putProperty(std::string_view name, std::shared_ptr<XMLSchemaCache> value) override {
        if (name != "schemas") return com::E_INVALIDARG;
        if (value && !dynamic_cast<detail::SchemaCacheImpl*>(value.get())) return com::E_INVALIDARG;
        schemas_ = std::move(value);
        return com::S_OK;
    }
    HRESULT putContentHandler(std::shared_ptr<ISAXContentHandler> handler) override {
        content_ = std::move(handler);
        return com::S_OK;
    }
    HRESULT putErrorHandler(std::shared_ptr<ISAXErrorHandler> handler) override {
        errors_ = std::move(handler);
        return com::S_OK;
    }
    std::shared_ptr<ISAXContentHandler> getContentHandler() const override { return content_; }
    std::shared_ptr<ISAXErrorHandler> getErrorHandler() const override { return errors_; }

    HRESULT parseURL(std::string_view url) override {
        if (parsing_) return com::E_UNEXPECTED;
        detail::InitLibxml();
        parsing_ = true;
        struct Reset {
            bool& flag;
            ~Reset() { flag = false; }
        } reset{parsing_};
        // The handlers stay alive for the whole parse even if one replaces itself meanwhile.
        std::shared_ptr<ISAXContentHandler> content = content_;
        std::shared_ptr<ISAXErrorHandler> errors = errors_;
        std::shared_ptr<const detail::CompiledSchemas> compiled;
        std::string why;
        if (validation_ && schemas_) {
            auto* cache = static_cast<detail::SchemaCacheImpl*>(schemas_.get());
            compiled = cache->Compiled(why);
            if (!compiled && cache->length() > 0) {
                ParseSession session(content.get(), errors.get(), exhaustive_, nullptr, false);
                return session.FailEarly(kErrSchemaUnusable, why);
            }
        }
        ParseSession session(content.get(), errors.get(), exhaustive_, compiled.get(), readAhead_);
        return session.Run(detail::LocalPath(url));
    }

private:
    bool* Feature(std::string_view name) {
        if (name == "schema-validation") return &validation_;
        if (name == "exhaustive-errors") return &exhaustive_;
        if (name == "preserve-system-identifiers") return &preserveSystemIds_;
        if (name == "read-ahead") return &readAhead_;
        return nullptr;
    }

    bool validation_ = false;
    bool exhaustive_ = false;
    bool preserveSystemIds_ = false;  // accepted; system identifiers are never resolved anyway
    bool readAhead_ = true;
    bool parsing_ = false;
    std::shared_ptr<XMLSchemaCache> schemas_;
    std::shared_ptr<ISAXContentHandler> content_;
    std::shared_ptr<ISAXErrorHandler> errors_;
};

}  // namespace

std::unique_ptr<SAXXMLReader> CreateSAXXMLReader40() {
    detail::InitLibxml();
    return std::make_unique<ReaderImpl>();
}

std::shared_ptr<XMLSchemaCache> CreateXMLSchemaCache40() {
    detail::InitLibxml();
    return std::make_shared<detail::SchemaCacheImpl>();
}

}  // namespace msxml
