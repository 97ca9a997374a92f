#include "xml/ParseSaxHandler.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>
#include <stdexcept>

#include "platform/com/Variant.h"
#include "tables/CustomTables.h"
#include "xml/SaxTools.h"

namespace norvane {

namespace {

// The occurrence counts know a name whatever its letter case. The names of the format are
// Latin and Cyrillic, so those two alphabets are folded (to lower case); every other byte is
// kept as it is.
std::string FoldCase(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            out.push_back(static_cast<char>(c - 'A' + 'a'));
            continue;
        }
        if ((c == 0xD0 || c == 0xD1) && i + 1 < name.size()) {
            unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(name[i + 1]) & 0x3Fu);
            if (cp >= 0x0410 && cp <= 0x042F) cp += 0x20;       // А-Я -> а-я
            else if (cp >= 0x0400 && cp <= 0x040F) cp += 0x50;  // Ѐ-Џ (Ё among them) -> ѐ-џ
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// The blocks that may repeat inside a certificate; their indexed paths carry the position.
bool IsRepeatable(std::string_view name) {
    for (std::string_view r : {"Справка", "ДохВыч", "СтандВыч", "ПравоВыч", "ИмущВыч"})
        if (SameString(name, r)) return true;
    return false;
}

// Runs one interface step: every exception becomes E_UNEXPECTED, which stops the reader.
template <class F>
com::HRESULT Guarded(F&& step) noexcept {
    try {
        step();
        return com::S_OK;
    } catch (const std::bad_alloc&) {
        // Said apart, so that the run can tell memory running out from a fault of the input.
        return com::E_OUTOFMEMORY;
    } catch (...) {
        // Nothing may cross the reader's boundary: the failure stops the reader instead.
        return com::E_UNEXPECTED;
    }
}

}  // namespace

// ---- TCustomSaxHandler -------------------------------------------------------------------------

TCustomSaxHandler::PathNode::~PathNode() = default;

TCustomSaxHandler::TCustomSaxHandler() = default;
TCustomSaxHandler::~TCustomSaxHandler() = default;

std::unique_ptr<TCustomSaxHandler::PathNode> TCustomSaxHandler::NewNode() {
    return std::make_unique<PathNode>();
}

std::string_view TCustomSaxHandler::StackName(std::size_t level) const {
    return level < Stack_.size() ? std::string_view(Stack_[level]->Name) : std::string_view();
}

std::string_view TCustomSaxHandler::CommaPath() const {
    return Stack_.empty() ? std::string_view() : CommaPathOf(*Stack_.back());
}

std::string_view TCustomSaxHandler::CommaPathOf(const PathNode& node) const {
    CommaChain_.clear();
    for (const PathNode* p = &node; p && p != &Root_; p = p->Parent) CommaChain_.push_back(p);
    CommaPath_.clear();
    for (auto it = CommaChain_.rbegin(); it != CommaChain_.rend(); ++it) {
        if (it != CommaChain_.rbegin()) CommaPath_.push_back(',');
        CommaPath_.append((*it)->Name);
    }
    return CommaPath_;
}

int64_t TCustomSaxHandler::Occurrence(std::string_view name) const {
    auto it = NameIds_.find(FoldCase(name));
    return it == NameIds_.end() ? 0 : OccurrenceById(it->second);
}

TCustomSaxHandler::Child TCustomSaxHandler::FindChild(std::string_view localName) {
    PathNode* parent = Stack_.empty() ? &Root_ : Stack_.back();
    // The child started last below this parent, if one has started since the parent did: the
    // chain of the element last started still holds it at the new element's depth.
    const std::size_t depth = Stack_.size();
    PathNode* previous = Started_ > depth ? Levels_[depth].Node : nullptr;
    PathNode* guess = previous ? previous->NextSibling : parent->FirstChild;
    PathNode* node = nullptr;
    if (guess && guess->Name == localName) {
        node = guess;
    } else if (auto it = parent->Children.find(localName); it != parent->Children.end()) {
        node = it->second.get();
    } else {
        if (NameIds_.size() >= NamesLimit_) CutNames();
        else if (NodeCount_ >= PathsLimit_) CutPaths();
        std::unique_ptr<PathNode> made = NewNode();
        made->Parent = parent;
        made->Name.assign(localName);
        std::string folded = FoldCase(localName);
        auto id = NameIds_.find(folded);
        if (id == NameIds_.end()) {
            id = NameIds_.emplace(std::move(folded), static_cast<int32_t>(Counts_.size())).first;
            Counts_.push_back(0);
        }
        made->NameId = id->second;
        node = made.get();
        parent->Children.emplace(made->Name, std::move(made));
        ++NodeCount_;
    }
    // A cut above leaves no previous child outside the chain, which it keeps.
    previous = Started_ > depth ? Levels_[depth].Node : nullptr;
    (previous ? previous->NextSibling : parent->FirstChild) = node;

    // Room for what Enter adds, so that it cannot fail: a level, a stack entry, an order slot
    // (one per name at most).
    if (Levels_.size() <= Stack_.size()) Levels_.resize(Stack_.size() + 1);
    if (Stack_.capacity() == Stack_.size()) Stack_.reserve(2 * Stack_.size() + 8);
    if (Order_.capacity() < Counts_.size())
        Order_.reserve(std::max(Counts_.size(), 2 * Order_.capacity()));
    return Child{node};
}

TCustomSaxHandler::Level& TCustomSaxHandler::Enter(const Child& child) noexcept {
    PathNode* node = child.Node;
    Stack_.push_back(node);
    Level& level = Levels_[Stack_.size() - 1];
    level.Node = node;
    level.KeepsPath = false;
    level.PathKept = false;
    level.Serial = ++Starts_;
    Started_ = Stack_.size();

    int64_t& count = Counts_[node->NameId];
    if (count == 0) Order_.push_back(node->NameId);
    ++count;

    ClearText();
    return level;
}

TCustomSaxHandler::Level& TCustomSaxHandler::PopElement() {
    if (Stack_.empty()) throw std::logic_error("element end without an open element");
    Stack_.pop_back();
    return Levels_[Stack_.size()];
}

void TCustomSaxHandler::AddText(std::string_view text) {
    // The runs are joined as they stand in the file and the whole is cleaned (CleanText), so
    // that a value broken by a processing instruction reads as the same value unbroken. The
    // cleaned text is extended rather than rebuilt: blanks after the last other character wait
    // until another character follows them, so that a value in a hundred thousand runs costs
    // no more than the same value in one.
    std::size_t from = 0;
    auto flush = [&](std::size_t to) {
        if (to == from) return;
        if (PendingBlanks_ > 0) ElementText.append(PendingBlanks_, ' ');
        PendingBlanks_ = 0;
        ElementText.append(text.substr(from, to - from));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c > 32) continue;
        flush(i);
        from = i + 1;
        // A control character is dropped; a blank is kept only between other characters.
        if (c == 32 && !ElementText.empty()) ++PendingBlanks_;
    }
    flush(text.size());
}

void TCustomSaxHandler::ClearText() {
    PendingBlanks_ = 0;
    ElementText.clear();
}

void TCustomSaxHandler::ResetOccurrences(std::size_t keep) {
    while (Order_.size() > keep) {
        Counts_[Order_.back()] = 0;
        Order_.pop_back();
    }
}

void TCustomSaxHandler::CutPaths() {
    // Keep the chain of the element last started, which holds the open elements and is what
    // its paths are rendered from; drop every other branch. Levels beyond that chain are not
    // read again before a push sets them anew.
    PathNode* parent = &Root_;
    for (std::size_t i = 0; i < Started_; ++i) {
        PathNode* kept = Levels_[i].Node;
        parent->FirstChild = parent->NextSibling = nullptr;
        auto entry = parent->Children.extract(kept->Name);
        parent->Children.clear();
        parent->Children.insert(std::move(entry));
        parent = kept;
    }
    parent->Children.clear();
    parent->FirstChild = parent->NextSibling = nullptr;
    NodeCount_ = Started_;
    // The next cut comes when the tree has grown by at least what was kept, so that each cut
    // pays for itself.
    PathsLimit_ = std::max(CacheLimit_, 2 * NodeCount_);
}

void TCustomSaxHandler::CutNames() {
    // Paths first: every node left must be one of the chain kept, whose slots are renumbered
    // below.
    CutPaths();
    // Keep the names with a count (in their order) and those of the chain kept; the slots are
    // numbered anew and the chain's nodes told their new slot.
    std::vector<std::string> names(Counts_.size());
    for (auto& [name, id] : NameIds_) names[id] = name;
    std::unordered_map<std::string, int32_t> ids;
    std::vector<int64_t> counts;
    auto keep = [&](int32_t old) {
        auto [it, added] = ids.emplace(names[old], static_cast<int32_t>(counts.size()));
        if (added) counts.push_back(Counts_[old]);
        return it->second;
    };
    for (int32_t& id : Order_) id = keep(id);
    for (std::size_t i = 0; i < Started_; ++i)
        Levels_[i].Node->NameId = keep(Levels_[i].Node->NameId);
    NameIds_ = std::move(ids);
    Counts_ = std::move(counts);
    // A file whose names all stay counted (one certificate of distinct names) keeps them all;
    // waiting until their number doubles costs each name a constant share of the cuts.
    NamesLimit_ = std::max(CacheLimit_, 2 * NameIds_.size());
    ++NameCuts_;
}

com::HRESULT TCustomSaxHandler::putDocumentLocator(msxml::ISAXLocator*) { return com::S_OK; }
com::HRESULT TCustomSaxHandler::startDocument() { return com::S_OK; }
com::HRESULT TCustomSaxHandler::endDocument() { return com::S_OK; }
com::HRESULT TCustomSaxHandler::startPrefixMapping(std::string_view, std::string_view) {
    return com::S_OK;
}
com::HRESULT TCustomSaxHandler::endPrefixMapping(std::string_view) { return com::S_OK; }

com::HRESULT TCustomSaxHandler::startElement(std::string_view, std::string_view localName,
                                             std::string_view, const msxml::ISAXAttributes&) {
    return Guarded([&] { PushElement(localName); });
}

com::HRESULT TCustomSaxHandler::endElement(std::string_view, std::string_view, std::string_view) {
    return Guarded([&] { PopElement(); });
}

com::HRESULT TCustomSaxHandler::characters(std::string_view text) {
    return Guarded([&] { AddText(text); });
}

com::HRESULT TCustomSaxHandler::ignorableWhitespace(std::string_view) { return com::S_OK; }
com::HRESULT TCustomSaxHandler::processingInstruction(std::string_view, std::string_view) {
    return com::S_OK;
}
com::HRESULT TCustomSaxHandler::skippedEntity(std::string_view) { return com::S_OK; }

// ---- TParseSaxHandler --------------------------------------------------------------------------

namespace {

// What the end of an element raises besides OnEndElement, by its name.
enum class EndKind : uint8_t { None, Spr, GeneralInfo, Address, IdentityDoc, OKATO, Citizenship };

// The first two names of the file keep counting across certificates; the others restart in each.
constexpr std::size_t kKeptOccurrences = 2;

}  // namespace

struct TParseSaxHandler::ParseNode : PathNode {
    // Known from the name alone, on first sight of the path.
    bool NameKnown = false;
    bool Repeatable = false;
    bool IsSpr = false;
    bool IsFileHeader = false;  // "НДФЛ2"
    EndKind End = EndKind::None;
    // The node's step of an indexed path as far as it does not depend on a count: the name and
    // "/", or for a repeatable block the name and "[position()=".
    std::string Step;

    // The buffer's answers for this path, valid while LookupGeneration matches the handler's.
    uint32_t LookupGeneration = 0;
    int32_t RecordTable = -1;  // the table whose Parent is this path
    bool RecordHasAttributes = false;
    int32_t FieldTable = -1;  // the first field whose element path is this path
    int32_t FieldIndex = -1;

    int32_t Tag = -1;  // the receiver's (ElementTag)
};

TParseSaxHandler::TParseSaxHandler() = default;
TParseSaxHandler::~TParseSaxHandler() = default;

std::unique_ptr<TCustomSaxHandler::PathNode> TParseSaxHandler::NewNode() {
    return std::make_unique<ParseNode>();
}

TParseSaxHandler::ParseNode& TParseSaxHandler::Lookup(PathNode& base) {
    auto& node = static_cast<ParseNode&>(base);
    if (!node.NameKnown) {
        // The step first, the only part that may fail: the node is known only once it has one.
        node.Repeatable = IsRepeatable(node.Name);
        node.Step = node.Name + (node.Repeatable ? "[position()=" : "/");
        node.NameKnown = true;
        node.IsSpr = SameString(node.Name, "Справка");
        node.IsFileHeader = SameString(node.Name, "НДФЛ2");
        if (node.IsSpr) node.End = EndKind::Spr;
        else if (SameString(node.Name, "ОбщСвИЧ")) node.End = EndKind::GeneralInfo;
        else if (SameString(node.Name, "АдрМЖРФ")) node.End = EndKind::Address;
        else if (SameString(node.Name, "УдЛичн")) node.End = EndKind::IdentityDoc;
        else if (SameString(node.Name, "ОКАТО")) node.End = EndKind::OKATO;
        else if (SameString(node.Name, "Гражд")) node.End = EndKind::Citizenship;
    }
    if (Tables != LookupTables_) {
        LookupTables_ = Tables;
        ++LookupGeneration_;
    }
    if (node.LookupGeneration != LookupGeneration_) {
        node.LookupGeneration = LookupGeneration_;
        node.RecordTable = -1;
        node.RecordHasAttributes = false;
        node.FieldTable = -1;
        node.FieldIndex = -1;
        if (Tables) {
            const std::string_view commaPath = CommaPathOf(node);
            node.RecordTable = Tables->IndexOfParent(commaPath);
            if (node.RecordTable >= 0) {
                const TCustomTable* table = Tables->Items(node.RecordTable);
                node.RecordHasAttributes = table && table->HasAttributeFields();
            } else {
                int table = -1, field = -1;
                if (Tables->FindFieldByPath(commaPath, table, field)) {
                    node.FieldTable = table;
                    node.FieldIndex = field;
                }
            }
        }
    }
    return node;
}

void TParseSaxHandler::RenderPath(std::size_t depth, std::string& out,
                                  std::size_t* parentEnd) const {
    // The first two levels (file and certificate) are left out of deeper paths, so that an
    // element inside a certificate is named relative to the certificate.
    const std::size_t start = depth <= 2 ? 0 : 2;
    out.clear();
    if (parentEnd) *parentEnd = 0;
    for (std::size_t i = start; i < depth; ++i) {
        if (parentEnd && i + 1 == depth) *parentEnd = out.size();
        AppendStep(i, out);
    }
}

void TParseSaxHandler::AppendStep(std::size_t level, std::string& out) const {
    const auto& node = static_cast<const ParseNode&>(*LevelAt(level).Node);
    if (!node.Repeatable) {
        out.append(node.Step);
        return;
    }
    const int64_t count = OccurrenceById(node.NameId);
    if (count > 0) {
        char digits[24];
        auto res = std::to_chars(digits, digits + sizeof digits, count);
        out.append(node.Step).append(digits, res.ptr).append("]/");
    } else {
        out.append(node.Name).push_back('/');
    }
}

const std::string& TParseSaxHandler::FieldPath(std::size_t depth) {
    if (depth < 3) {
        PrefixSerial_ = 0;
        RenderPath(depth, FieldPath_, nullptr);
        return FieldPath_;
    }
    // Deeper paths start at the third level; the parent's part is levels 2 to depth - 2.
    const std::size_t parent = depth - 2;
    bool kept = PrefixSerial_ == LevelAt(parent).Serial && PrefixDepth_ == depth - 1;
    for (std::size_t i = 2, c = 0; kept && i <= parent; ++i) {
        const auto& node = static_cast<const ParseNode&>(*LevelAt(i).Node);
        if (node.Repeatable) kept = PrefixCounts_[c++] == OccurrenceById(node.NameId);
    }
    if (kept) {
        FieldPath_.resize(PrefixEnd_);
    } else {
        PrefixSerial_ = 0;
        FieldPath_.clear();
        PrefixCounts_.clear();
        for (std::size_t i = 2; i <= parent; ++i) {
            AppendStep(i, FieldPath_);
            const auto& node = static_cast<const ParseNode&>(*LevelAt(i).Node);
            if (node.Repeatable) PrefixCounts_.push_back(OccurrenceById(node.NameId));
        }
        PrefixEnd_ = FieldPath_.size();
        PrefixDepth_ = depth - 1;
        PrefixSerial_ = LevelAt(parent).Serial;
    }
    AppendStep(depth - 1, FieldPath_);
    return FieldPath_;
}

int32_t TParseSaxHandler::ElementTag() const {
    return StartedDepth() ? static_cast<const ParseNode&>(*LevelAt(StartedDepth() - 1).Node).Tag
                          : -1;
}

void TParseSaxHandler::SetElementTag(int32_t tag) {
    if (StartedDepth()) static_cast<ParseNode&>(*LevelAt(StartedDepth() - 1).Node).Tag = tag;
}

std::string TParseSaxHandler::ElementXPath() const {
    if (Frozen_) return FrozenElement_;
    std::string path;
    RenderPath(StartedDepth(), path, nullptr);
    return path;
}

std::string TParseSaxHandler::ParentXPath() const {
    if (Frozen_) return FrozenParent_;
    const std::size_t depth = StartedDepth();
    const std::size_t start = depth <= 2 ? 0 : 2;
    if (depth < 1 || depth - 1 <= start) return {};
    std::size_t parentEnd = 0;
    RenderPath(depth, Scratch_, &parentEnd);
    return Scratch_.substr(0, parentEnd);
}

void TParseSaxHandler::KeepPaths(bool published) {
    if (published && !Frozen_) {
        FrozenElement_ = ElementXPath();
        FrozenParent_ = ParentXPath();
        Frozen_ = true;
    }
    if (PendingPaths_ == 0) return;
    for (std::size_t i = 0; i < Depth(); ++i) {
        Level& level = LevelAt(i);
        if (!level.KeepsPath || level.PathKept) continue;
        RenderPath(i + 1, level.XPath, nullptr);
        level.PathKept = true;
        --PendingPaths_;
    }
}

void TParseSaxHandler::TakeFileAttributes(const msxml::ISAXAttributes& attributes) {
    const int n = attributes.length();
    for (int i = 0; i < n; ++i) {
        std::string_view name = attributes.getLocalName(i);
        if (SameString(name, "ИдФайл")) FileId.assign(attributes.getValue(i));
        else if (SameString(name, "ВерсФорм")) FormatVersion.assign(attributes.getValue(i));
        else if (SameString(name, "ВерсПрог")) ProgramVersion.assign(attributes.getValue(i));
    }
}

void TParseSaxHandler::FillAttributeFields(int32_t tableIndex,
                                           const msxml::ISAXAttributes& attributes) {
    TCustomTable* table = Tables->Items(tableIndex);
    if (!table) return;
    const int n = attributes.length();
    // Fields are matched by their column name, which for an attribute field is the attribute's
    // name; a later attribute of the same name wins.
    for (int f = 0; f < table->FieldCount(); ++f) {
        const std::string& fieldName = table->Field(f)->Name();
        for (int a = 0; a < n; ++a)
            if (SameString(attributes.getLocalName(a), fieldName))
                table->SetValueByIndex(f, com::Variant::FromUtf8(attributes.getValue(a)));
    }
}

void TParseSaxHandler::Raise(const Event& event) {
    if (event) event(*this);
}

com::HRESULT TParseSaxHandler::startDocument() {
    // The structure may have changed since the last document: look every path up again.
    ++LookupGeneration_;
    return com::S_OK;
}

com::HRESULT TParseSaxHandler::startElement(std::string_view, std::string_view localName,
                                            std::string_view,
                                            const msxml::ISAXAttributes& attributes) {
    return Guarded([&] {
        // Whatever may fail comes before the push, so that a failed start leaves the paths of
        // the element last started as its receivers saw them.
        const Child child = FindChild(localName);
        ParseNode& node = Lookup(*child.Node);
        ElementName.assign(localName);
        if (node.IsFileHeader) TakeFileAttributes(attributes);
        // The push counts the name: open fields whose paths read that count render them first.
        KeepPaths(false);

        Level& level = Enter(child);
        Frozen_ = false;
        // A field element needs its own path for the value its end stores, rendered then from
        // its chain, which its children do not change (ElementXPath moves on to them). Only
        // fields need it: a path kept at every level would make a deep nesting cost memory with
        // the square of its depth.
        if (Tables && node.FieldTable >= 0) {
            level.KeepsPath = true;
            ++PendingPaths_;
        }
        Raise(OnStartElement);

        if (node.IsSpr) {
            // The certificate element is handled apart: no table lookup, its attributes never
            // reach the buffer, and its table is cleared after each certificate's end only.
            // The counts restart: what was rendered from them is rendered first.
            KeepPaths(true);
            ResetOccurrences(kKeptOccurrences);
            ++SprNumber;
            Raise(OnStartSpr);
            return;
        }
        if (Tables && node.RecordTable >= 0) {
            TableIndex = node.RecordTable;
            if (TCustomTable* table = Tables->Items(node.RecordTable)) table->ClearValues();
            if (node.RecordHasAttributes) FillAttributeFields(node.RecordTable, attributes);
            Raise(OnStartTable);
        }
    });
}

com::HRESULT TParseSaxHandler::endElement(std::string_view, std::string_view, std::string_view) {
    return Guarded([&] {
        Level& level = PopElement();
        if (level.KeepsPath && !level.PathKept) --PendingPaths_;
        ParseNode& node = Lookup(*level.Node);

        int32_t recordEnd = -1;
        if (Tables) {
            if (node.RecordTable >= 0) {
                recordEnd = node.RecordTable;
                TableIndex = recordEnd;
                Raise(OnEndTable);
            } else if (node.FieldTable >= 0) {
                // A field found only now (the structure changed inside the element) has no
                // path of its own: the path of the element last started stands in.
                if (!level.KeepsPath) Scratch_ = ElementXPath();
                const std::string& path = !level.KeepsPath ? Scratch_
                                          : level.PathKept ? level.XPath
                                                           : FieldPath(Depth() + 1);
                Tables->SetFieldText(node.FieldTable, node.FieldIndex, ElementText, path, true);
            }
        }

        switch (node.End) {
            case EndKind::Spr: Raise(OnEndSpr); break;
            case EndKind::GeneralInfo: Raise(OnEndGeneralInfo); break;
            case EndKind::Address: Raise(OnEndAddress); break;
            case EndKind::IdentityDoc: Raise(OnEndIdentityDoc); break;
            case EndKind::OKATO: Raise(OnEndOKATO); break;
            case EndKind::Citizenship: Raise(OnEndCitizenship); break;
            case EndKind::None: break;
        }
        Raise(OnEndElement);

        // The record stays readable through all the events of its end, and is gone after.
        if (recordEnd >= 0 && Tables)
            if (TCustomTable* table = Tables->Items(recordEnd)) table->ClearValues();

        ElementName.clear();
        ClearText();
    });
}

com::HRESULT TParseSaxHandler::characters(std::string_view text) {
    return Guarded([&] {
        AddText(text);
        Raise(OnCharacters);
    });
}

}  // namespace norvane
