// The reader's events as they are recorded on the reading side and handed to the handlers later,
// in order, with the locator's position of each. Internal to the MSXML stand-in.
//
// What a caller may rely on:
//   - A batch holds whole events only. Texts live in the batch's own bytes (values, character
//     runs, messages) or in the document's name dictionary (element and attribute names, which
//     libxml2 interns once per document); a Text is read back through the batch that holds it,
//     and a dictionary name stays valid as long as the dictionary does.
//   - Clear keeps the memory, so that one batch serves the whole document.
//   - Single-threaded: a batch is written by one thread and then read by another only after it
//     has been handed over under a lock (ReadAhead.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/msxml/msxml.h"

namespace msxml::detail {

// A text of an event: a name in the document's dictionary (data set), or bytes of the batch
// (data null, offset into the batch's bytes).
struct Text {
    const char* data = nullptr;
    uint32_t offset = 0;
    uint32_t size = 0;
};

enum class EventKind : uint8_t {
    StartDocument,
    EndDocument,
    StartPrefixMapping,  // a: prefix, b: URI
    EndPrefixMapping,    // a: prefix
    StartElement,        // a: URI, b: local name, c: qualified name, attributes
    EndElement,          // a: URI, b: local name, c: qualified name
    Characters,          // a: the run
    Instruction,         // a: target, b: data
    Error,               // a: message, code
    FatalError,          // a: message, code
    End,                 // the parse is over: code is its result (S_OK when read to the end)
};

struct Event {
    EventKind kind = EventKind::End;
    int32_t line = 0;
    int32_t column = 0;
    HRESULT code = 0;
    Text a, b, c;
    uint32_t firstAttribute = 0;
    uint32_t attributeCount = 0;
};

struct Attribute {
    Text local, qname, uri, value;
};

class EventBatch {
public:
    EventBatch();

    std::vector<Event> events;
    std::vector<Attribute> attributes;
    std::string bytes;

    void Clear() {
        events.clear();
        attributes.clear();
        bytes.clear();
    }
    bool Full() const { return events.size() >= kEvents || bytes.size() >= kBytes; }

    // The bytes appended as a text of this batch.
    Text Keep(std::string_view s) {
        Text t{nullptr, static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(s.size())};
        bytes.append(s);
        return t;
    }
    std::string_view View(const Text& t) const {
        return t.data ? std::string_view(t.data, t.size)
                      : std::string_view(bytes).substr(t.offset, t.size);
    }

    // A batch is handed over when it reaches either size at an event boundary; a character run
    // is never split, so one run may take a batch far past kBytes.
    static constexpr size_t kEvents = 4096;
    static constexpr size_t kBytes = 128 * 1024;
};

// The attributes of one recorded start tag, as a handler reads them.
class BatchAttributes final : public ISAXAttributes {
public:
    // Looks at `count` attributes of `batch` from `first` on; valid while the batch is unchanged.
    void Reset(const EventBatch* batch, uint32_t first, uint32_t count) {
        batch_ = batch;
        first_ = first;
        count_ = count;
        byName_.clear();
    }

    int length() const override { return static_cast<int>(count_); }
    std::string_view getLocalName(int i) const override {
        return Valid(i) ? Of(i, &Attribute::local) : std::string_view{};
    }
    std::string_view getQName(int i) const override {
        return Valid(i) ? Of(i, &Attribute::qname) : std::string_view{};
    }
    std::string_view getURI(int i) const override {
        return Valid(i) ? Of(i, &Attribute::uri) : std::string_view{};
    }
    std::string_view getValue(int i) const override {
        return Valid(i) ? Of(i, &Attribute::value) : std::string_view{};
    }
    int getIndexFromLocalName(std::string_view name) const override;
    std::optional<std::string_view> getValueFromLocalName(std::string_view name) const override;

private:
    static constexpr uint32_t kLinearSearch = 16;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };

    bool Valid(int i) const { return i >= 0 && static_cast<uint32_t>(i) < count_; }
    std::string_view Of(int i, Text Attribute::*which) const {
        return batch_->View(batch_->attributes[first_ + static_cast<uint32_t>(i)].*which);
    }

    const EventBatch* batch_ = nullptr;
    uint32_t first_ = 0;
    uint32_t count_ = 0;
    // First position of each local name, made on the first lookup in a long list: a hostile
    // start tag may have hundreds of attributes, each with an error that asks for its value.
    mutable std::unordered_map<std::string_view, int, Hash, std::equal_to<>> byName_;
};

}  // namespace msxml::detail
