// The content handler of the 2-NDFL reader: it turns the stream of SAX events into element
// paths, the values of the receive buffer and the controller's notifications.
//
// TCustomSaxHandler is the general part: the stack of open elements, the count of element
// starts by name, and the text of the current element. TParseSaxHandler adds what the 2-NDFL
// file needs: the indexed paths, the filling of the receive buffer (TCustomTables) from element
// texts and record-element attributes, and the events.
//
// What a caller may rely on:
//   - Element names are the reader's local names; namespace URIs and qualified names are not
//     used. Names are compared folding only the Latin letters a-z (SameString), except the
//     occurrence counts, which are kept by name whatever the letter case (Latin and Cyrillic).
//   - Every interface method returns S_OK; an exception raised inside one, by the buffer or by
//     an event receiver, makes it return E_UNEXPECTED (E_OUTOFMEMORY for std::bad_alloc),
//     which stops the reader (no further callback reaches the handler). The exception's text
//     is not kept.
//   - Events are notifications with the handler as only argument; an unassigned one is
//     skipped. The receiver reads the public fields below, which hold, for each event:
//       OnStartElement  ElementName, ElementXPath(), ParentXPath() of the starting element,
//                       ElementText empty; for "НДФЛ2" FileId, FormatVersion and
//                       ProgramVersion already taken from its attributes.
//       OnStartSpr      as OnStartElement for "Справка", SprNumber already increased.
//       OnStartTable    as OnStartElement, TableIndex set, the table cleared and its attribute
//                       fields filled.
//       OnCharacters    ElementText: the text gathered so far for the current element.
//       at an element's end, in this order: OnEndTable (record elements only, TableIndex set),
//                       then at most one of OnEndSpr, OnEndGeneralInfo, OnEndAddress,
//                       OnEndIdentityDoc, OnEndOKATO, OnEndCitizenship, then OnEndElement.
//                       ElementName is the ending element when it has no child elements and
//                       empty when a child ended since its start; ElementText is the text
//                       gathered since the last start or end; ElementXPath() and ParentXPath()
//                       are those of the element last started. A record table's values are
//                       readable in all of these events and cleared after them.
//   - The table structure is looked up once per distinct element path and the answer kept for
//     the rest of the document, so the structure must not change while a document is being
//     read (it may change between documents: every startDocument looks again, and so does a
//     change of Tables).
//   - Per element the work is a check of the child that followed the same sibling last time
//     (a file repeats its order), else a hash lookup of the name below its parent. An indexed path
//     is rendered only when it is read, and for a field's value at the field's end; its cost grows
//     with the depth. Memory grows with the depth of the open elements, not with its square:
//     no open level keeps a whole path of its own, except an open field while elements start
//     inside it.
//
// Threads: one; the reader calls the handler on the thread that parses.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/msxml/msxml.h"

namespace norvane {

class TCustomTables;

// The general SAX content handler: open elements, occurrence counts, element text.
class TCustomSaxHandler : public msxml::ISAXContentHandler {
public:
    TCustomSaxHandler();
    ~TCustomSaxHandler() override;
    TCustomSaxHandler(const TCustomSaxHandler&) = delete;
    TCustomSaxHandler& operator=(const TCustomSaxHandler&) = delete;

    // The text of the current element: every run of character data since the last element
    // start or end, joined as it stands in the file and then cleaned as one value (control
    // characters removed, blanks at both ends removed). Emptied at every element start and
    // after every element end; in between, each run only extends it, so that the text after a
    // run always begins with the text before it.
    std::string ElementText;

    // The open elements, the root first; the current element is the last.
    std::size_t Depth() const { return Stack_.size(); }
    // The local name of the open element at `level` (0 = root); "" when out of range.
    std::string_view StackName(std::size_t level) const;
    // The comma path of the open elements ("A,Справка,B"); "" when none is open. Rendered when
    // asked, valid until the next call.
    std::string_view CommaPath() const;
    // The number of starts of `name` since its count was created, or 0 when it has none.
    int64_t Occurrence(std::string_view name) const;
    // Number of names that have a count, in the order they were first met.
    std::size_t OccurrenceEntries() const { return Order_.size(); }

    // The tree of distinct paths and the table of distinct names are caches; a file with very
    // many distinct names would make them grow without end, so when either reaches this size
    // (or twice what the last cut kept, whichever is more, so that each cut pays for itself) they
    // are cut back to what the open elements and the live counts need. Results do not depend on
    // the limit.
    static constexpr std::size_t kDefaultCacheLimit = 1u << 16;
    void SetCacheLimit(std::size_t entries) {
        CacheLimit_ = entries < 1 ? 1 : entries;
        PathsLimit_ = NamesLimit_ = CacheLimit_;
    }
    // Distinct paths held in the tree, distinct names held, and cuts of the names, each of
    // which costs as much as the names kept (for tests of the limit).
    std::size_t CachedPaths() const { return NodeCount_; }
    std::size_t CachedNames() const { return NameIds_.size(); }
    std::size_t NameCuts() const { return NameCuts_; }

    // ---- ISAXContentHandler -----------------------------------------------------------------
    com::HRESULT putDocumentLocator(msxml::ISAXLocator* locator) override;
    com::HRESULT startDocument() override;
    com::HRESULT endDocument() override;
    com::HRESULT startPrefixMapping(std::string_view prefix, std::string_view uri) override;
    com::HRESULT endPrefixMapping(std::string_view prefix) override;
    com::HRESULT startElement(std::string_view namespaceUri, std::string_view localName,
                              std::string_view qName,
                              const msxml::ISAXAttributes& attributes) override;
    com::HRESULT endElement(std::string_view namespaceUri, std::string_view localName,
                            std::string_view qName) override;
    com::HRESULT characters(std::string_view text) override;
    com::HRESULT ignorableWhitespace(std::string_view text) override;
    com::HRESULT processingInstruction(std::string_view target, std::string_view data) override;
    com::HRESULT skippedEntity(std::string_view name) override;

protected:
    // One distinct element path met in the document: a node of the tree of paths, so that an
    // element's path, its name's count slot and whatever a descendant class keeps per path are
    // found with one lookup of the name below the parent's node.
    // A node keeps its own name only, so that a deep chain costs memory in proportion to its
    // depth; a comma path is rendered from the chain when it is asked for.
    struct PathNode {
        virtual ~PathNode();
        PathNode* Parent = nullptr;
        std::string Name;     // local name as the reader gave it
        int32_t NameId = -1;  // occurrence slot of the name (names equal whatever the case)

        struct Hash {
            using is_transparent = void;
            std::size_t operator()(std::string_view s) const noexcept {
                return std::hash<std::string_view>{}(s);
            }
        };
        std::unordered_map<std::string, std::unique_ptr<PathNode>, Hash, std::equal_to<>> Children;
        // What followed last time, tried before the name is hashed: a file repeats the same
        // order of elements in every certificate. FirstChild is the child that began this
        // node's children, NextSibling the child of the same parent that came after this one.
        // Always confirmed against the name; emptied along the chain kept when the tree is cut.
        PathNode* FirstChild = nullptr;
        PathNode* NextSibling = nullptr;
    };
    // One open element, or one of the chain of the element last started (see StartedDepth).
    struct Level {
        PathNode* Node = nullptr;
        // A descendant's marks: the element needs its indexed path at its end (KeepsPath), and
        // that path is already rendered into XPath (PathKept), because the counts it was made
        // from were about to change. XPath is room reused between elements.
        bool KeepsPath = false;
        bool PathKept = false;
        uint64_t Serial = 0;  // which start this is: one number per start, never reused
        std::string XPath;
    };
    // What the first, fallible step of an element start found: the node of the new element.
    struct Child {
        PathNode* Node = nullptr;
    };

    // Makes the node for a path met for the first time; a descendant returns its own kind.
    virtual std::unique_ptr<PathNode> NewNode();

    // The steps that the descendant builds on; they raise instead of returning a code.
    // Push the name, count it, empty the text; returns the new current level.
    Level& PushElement(std::string_view localName) { return Enter(FindChild(localName)); }
    // The two halves of PushElement. FindChild may raise and changes nothing a path is rendered
    // from: the chain of the element last started and every count stay as they were (the
    // paths' tree may be cut, but never that chain). Enter then pushes, counts and empties the
    // text, and raises nothing. Nothing else may push between the two.
    Child FindChild(std::string_view localName);
    Level& Enter(const Child& child) noexcept;
    // Pop the current element; returns its level (valid until the next push). Raises when no
    // element is open.
    Level& PopElement();
    // Add one run of character data to the current element's text.
    void AddText(std::string_view text);
    // Empty the text of the current element.
    void ClearText();
    // Delete counts from the most recent back until at most `keep` remain.
    void ResetOccurrences(std::size_t keep);
    // Cut the tree of paths back to the open elements' chain; cut the names back to those with
    // a count and those of the open elements (the tree first, whose nodes hold name slots).
    void CutPaths();
    void CutNames();

    int64_t OccurrenceById(int32_t nameId) const {
        return nameId >= 0 && static_cast<std::size_t>(nameId) < Counts_.size() ? Counts_[nameId]
                                                                                : 0;
    }
    const Level& LevelAt(std::size_t level) const { return Levels_[level]; }
    Level& LevelAt(std::size_t level) { return Levels_[level]; }
    // The depth of the element last started. Its chain, the root first, is LevelAt(0) to
    // LevelAt(StartedDepth() - 1) until the next start, also after those elements ended: a
    // push overwrites the level at its own depth only, and a cut of the tree keeps the chain.
    std::size_t StartedDepth() const { return Started_; }
    // The comma path of a node ("A,Справка,B"), rendered from its chain of parents; valid until
    // the next call. Asked once per distinct path and document, not per element.
    std::string_view CommaPathOf(const PathNode& node) const;

private:
    PathNode Root_;
    std::vector<PathNode*> Stack_;  // open elements' nodes
    std::vector<Level> Levels_;     // grows to the deepest nesting met, then reused
    std::size_t Started_ = 0;       // depth of the element last started
    uint64_t Starts_ = 0;           // starts so far, the last one's Serial
    // CommaPathOf's room.
    mutable std::string CommaPath_;
    mutable std::vector<const PathNode*> CommaChain_;

    // Occurrence counts: a slot per distinct (case-folded) name, 0 meaning "no entry", and the
    // slots that have an entry in the order their entries were made.
    std::unordered_map<std::string, int32_t> NameIds_;
    std::vector<int64_t> Counts_;
    std::vector<int32_t> Order_;

    // Blanks after the last character of ElementText that is not a blank: part of the text if
    // another character follows.
    std::size_t PendingBlanks_ = 0;

    std::size_t NodeCount_ = 0;
    std::size_t CacheLimit_ = kDefaultCacheLimit;
    std::size_t PathsLimit_ = kDefaultCacheLimit;
    std::size_t NamesLimit_ = kDefaultCacheLimit;
    std::size_t NameCuts_ = 0;
};

// The 2-NDFL content handler: paths, receive buffer, events.
class TParseSaxHandler : public TCustomSaxHandler {
public:
    using Event = std::function<void(TParseSaxHandler&)>;

    TParseSaxHandler();
    ~TParseSaxHandler() override;

    Event OnStartElement;    // start of every element
    Event OnEndElement;      // end of every element
    Event OnCharacters;      // after every run of character data
    Event OnStartSpr;        // start of every "Справка"
    Event OnEndSpr;          // end of every "Справка"
    Event OnEndAddress;      // end of every "АдрМЖРФ"
    Event OnStartTable;      // start of a table's record element
    Event OnEndTable;        // end of a table's record element
    Event OnEndGeneralInfo;  // end of every "ОбщСвИЧ"
    Event OnEndIdentityDoc;  // end of every "УдЛичн"
    Event OnEndOKATO;        // end of every "ОКАТО"
    Event OnEndCitizenship;  // end of every "Гражд"

    // The receive buffer (not owned). When null, no buffer work is done.
    TCustomTables* Tables = nullptr;
    // Position in Tables of the table whose record element last started or ended.
    int32_t TableIndex = -1;
    // Number of "Справка" starts so far (0 before the first, 1 during the first).
    int32_t SprNumber = 0;
    // Local name of the element last started; emptied at every element end.
    std::string ElementName;
    // Indexed path of the element last started: from the root for the first two levels, from
    // the third level down otherwise; the repeatable blocks carry "[position()=N]" with the
    // count of their name when that element started. The same text until the next element
    // start, also after the element ended; "" before the first. Rendered when asked for: it
    // costs its length, and nothing at the starts of elements nobody asks about.
    std::string ElementXPath() const;
    // Indexed path of the parent of the element last started (may be empty); as above.
    std::string ParentXPath() const;
    // A number a receiver keeps with the path of the element last started, -1 until it sets
    // one: what it made of the element's name once, found again at every later element of the
    // same path without looking at the name. A path holds one name, so the number may depend
    // on the name alone. SetElementTag does nothing before the first start.
    int32_t ElementTag() const;
    void SetElementTag(int32_t tag);
    // Attributes "ВерсФорм", "ИдФайл", "ВерсПрог" of the last "НДФЛ2" element.
    std::string FormatVersion;
    std::string FileId;
    std::string ProgramVersion;

    com::HRESULT startDocument() override;
    com::HRESULT startElement(std::string_view namespaceUri, std::string_view localName,
                              std::string_view qName,
                              const msxml::ISAXAttributes& attributes) override;
    com::HRESULT endElement(std::string_view namespaceUri, std::string_view localName,
                            std::string_view qName) override;
    com::HRESULT characters(std::string_view text) override;

protected:
    std::unique_ptr<PathNode> NewNode() override;

private:
    struct ParseNode;

    ParseNode& Lookup(PathNode& node);
    // The indexed path of the chain of `depth` levels, with the counts as they stand now, into
    // `out`; `parentEnd` (when given) gets the length of its parent's part, or 0 when the
    // parent's path is empty.
    void RenderPath(std::size_t depth, std::string& out, std::size_t* parentEnd) const;
    void AppendStep(std::size_t level, std::string& out) const;
    // The path of the field ended at depth `depth` (its level still in place), rendered now;
    // the part of its parent is kept for the fields after it in the same parent, while that
    // parent is open and the counts it shows stay.
    const std::string& FieldPath(std::size_t depth);
    // Called before any count changes: the paths that must read as at their start are rendered
    // now, those of the open fields that still lack theirs and, when `published`, those of the
    // element last started.
    void KeepPaths(bool published);
    void TakeFileAttributes(const msxml::ISAXAttributes& attributes);
    void FillAttributeFields(int32_t table, const msxml::ISAXAttributes& attributes);
    void Raise(const Event& event);

    // The buffer answers kept per path are valid for this buffer and this generation.
    const TCustomTables* LookupTables_ = nullptr;
    uint32_t LookupGeneration_ = 1;

    // Open levels that keep a path not yet rendered.
    std::size_t PendingPaths_ = 0;
    // The paths of the element last started, rendered before a count they read changed; they
    // stand until the next start.
    bool Frozen_ = false;
    std::string FrozenElement_;
    std::string FrozenParent_;
    mutable std::string Scratch_;

    // FieldPath's text: the parent's part (PrefixEnd_ long) is that of the level started as
    // PrefixSerial_ (0: none), at PrefixDepth_ levels, with PrefixCounts_ for its repeatable
    // levels in order.
    std::string FieldPath_;
    std::size_t PrefixEnd_ = 0;
    uint64_t PrefixSerial_ = 0;
    std::size_t PrefixDepth_ = 0;
    std::vector<int64_t> PrefixCounts_;
};

}  // namespace norvane
