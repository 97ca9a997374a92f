// Single requisites and identity documents: every leaf value against its reference book and the
// checking library's rules, and a document's series and number against its kind's pattern.
//
// The run calls CheckElement at the end of every leaf element (and the record checks call it with
// a context), SaxEndIdentityDoc at the end of every identity document. The checking library is
// loaded with the controller and reached through the two C functions of companions/Tarnwick.h.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "books/RekTable.h"
#include "controller/NDFL_Controller.h"
#include "platform/loader/Library.h"
#include "platform/locale/CodePage.h"
#include "support/Error.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"
#include "xml/ParseSaxHandler.h"

namespace norvane {

namespace cmp = companions;

namespace {

// What CheckElement does with a requisite.
enum class Context : uint8_t {
    None,             // an empty context
    FileName,         // the input file's name, extension included
    FormatVersion,    // the version this component reads
    RateAndBase,      // TMP_SPR's Ставка "|" ОблСумм
    Status,           // TMP_SPR's Статус
    CertificateDate,  // TMP_SPR's ДатаСпр
    BookFolder,       // the reference-book folder
    Caller,           // the caller's own; the checks run only when it gives one
};

struct RequisiteRow {
    bool money = false;  // the value passed on gets the regional decimal separator
    Context context = Context::None;
    bool library = false;  // _CheckMonoRek
    bool book = false;     // LookupRequisite
    int32_t code = 0;      // of a failed book check
};

constexpr std::string_view kFormatVersion = "4.00001";

// Indexed by requisite number (RekTable.h); the row of kNoRek does nothing.
const std::array<RequisiteRow, kRekCount>& RequisiteRows() {
    static const std::array<RequisiteRow, kRekCount> rows = [] {
        std::array<RequisiteRow, kRekCount> r{};
        auto set = [&](std::initializer_list<std::string_view> names, RequisiteRow row) {
            for (std::string_view n : names) r[FindRek(n)] = row;
        };
        set({"ИдФайл"}, {false, Context::FileName, true, false, 0});
        set({"ВерсФорм"}, {false, Context::FormatVersion, true, false, 0});
        set({"ГодДох", "НомСпр", "ДатаСпр", "ДатаУвед", "КодРегион", "НаимОрг", "АдрТекст",
             "НомерУвед", "ВерсПрог"},
            {false, Context::None, true, false, 0});
        set({"СумДоход", "СумВычет", "СумСтНалВыч", "СумИмуВыч", "СГДСумм", "ОблСумм", "НУОблСумм",
             "ВозврСуммПЛ", "ЗачСуммПЛ", "УдСуммПЛ", "ДолгНП", "ДолгНА", "ВзыскИФНС"},
            {true, Context::None, true, false, 0});
        set({"НИОблСумм"}, {false, Context::RateAndBase, true, false, 0});
        set({"Ставка"}, {false, Context::Status, true, false, 0});
        set({"ДатаРожд"}, {false, Context::CertificateDate, true, false, 0});
        set({"ИННФЛ", "ИННЮЛ"}, {false, Context::BookFolder, true, true, 20});
        set({"КПП"}, {false, Context::None, false, true, 20});
        set({"ИФНСНА", "ИФНСУвед", "Гражданство", "КодСтр", "КодДоход"},
            {false, Context::None, false, true, 21});
        set({"ОКАТО", "КодВычет"}, {false, Context::Caller, true, true, 21});
        set({"Фамилия", "Имя", "Отчество"}, {false, Context::Caller, true, false, 0});
        return r;
    }();
    return rows;
}

// How LookupRequisite searches a requisite's book.
struct LookupRow {
    int book = kNoBook;
    std::string_view tag;
    bool firstFour = false;  // the key is the first four characters (an inspection code)
    size_t length = 0;       // the key must have exactly this many characters (0: any)
    bool notZeros = false;   // "0000" is no code
    std::string_view condition;
    bool exact = true;
};

const LookupRow* LookupRowOf(uint8_t rek) {
    static const std::array<LookupRow, kRekCount> rows = [] {
        std::array<LookupRow, kRekCount> r{};
        auto set = [&](std::initializer_list<std::string_view> names, LookupRow row) {
            for (std::string_view n : names) r[FindRek(n)] = row;
        };
        set({"ИФНСНА"}, {kBookSoun1, "SOUN11", true, 0, false, "Empty(DATAK)", true});
        set({"КПП", "ИННФЛ", "ИННЮЛ", "ИФНСУвед"},
            {kBookSoun1, "SOUN11", true, 0, false, "", true});
        // An OKATO code is searched in a tag over KOD+KODR: every key that begins with it counts.
        set({"ОКАТО"}, {kBookOkato, "OKATO1", false, 11, false, "", false});
        set({"Гражданство", "КодСтр"}, {kBookOksm, "OKSM1", false, 3, false, "", true});
        set({"КодДоход"}, {kBookDoxvich, "DOXVICH1", false, 4, true, "", true});
        set({"КодВычет"}, {kBookDoxvich, "DOXVICH3", false, 3, false, "", true});
        return r;
    }();
    const LookupRow& row = rows[rek];
    return row.book == kNoBook ? nullptr : &row;
}

std::string FileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A buffer the library wrote, read up to its first NUL; without one it reads as empty.
std::string BufferText(const char* buffer, size_t size) {
    const void* nul = std::memchr(buffer, '\0', size);
    return nul ? std::string(buffer, static_cast<const char*>(nul)) : std::string();
}

TErrorType TypeOfKind(int32_t kind) {
    switch (kind) {
        case 1: return etFatal;
        case 2: return etError;
        default: return etWarning;
    }
}

// The value of a column as text: Null, and a column the configuration lacks, give "".
std::string FieldText(const TCustomField* f) { return f ? f->Text() : std::string(); }

// How many answers of the books a run keeps: enough for every code a file repeats, bounded
// against a file whose every certificate names another one.
constexpr size_t kMaxBookAnswers = 4096;

// The allowed identity documents; a kind the book lists but this list lacks is refused.
constexpr std::string_view kAllowedDocuments[] = {"01", "03", "07", "10", "11", "12",
                                                  "13", "14", "15", "21", "23", "91"};

}  // namespace

void TNDFL_Controller::LoadTarnwick() {
    // Beside the component first: the folder of the module that holds the controller.
    static const char anchor = 0;
    auto library = std::make_unique<loader::Library>(
        loader::Library::Open(cmp::kTarnwickLibrary, loader::ModuleFolder(&anchor)));
    auto numDoc = reinterpret_cast<cmp::CheckNumDocFn>(library->Symbol(cmp::kCheckNumDocName));
    auto monoRek = reinterpret_cast<cmp::CheckMonoRekFn>(library->Symbol(cmp::kCheckMonoRekName));
    for (auto [fn, name] : {std::pair{reinterpret_cast<void*>(numDoc), cmp::kCheckNumDocName},
                            std::pair{reinterpret_cast<void*>(monoRek), cmp::kCheckMonoRekName}})
        if (!fn)
            throw Error("В библиотеке " + library->Path() + " нет функции " + std::string(name));
    Tarnwick_ = std::move(library);
    CheckNumDoc_ = numDoc;
    CheckMonoRek_ = monoRek;
}

bool TNDFL_Controller::LookupRequisite(const std::string& name, const std::string& value) {
    return LookupRequisite(FindRek(name), value);
}

bool TNDFL_Controller::LookupRequisite(uint8_t rek, std::string_view value) {
    const LookupRow* row = LookupRowOf(rek);
    if (!row) return true;
    std::string_view key = TrimBlanks(value);
    if (row->firstFour) key = key.substr(0, nvlocale::Utf8Offset(key, 4));
    if (row->length && nvlocale::Utf8Length(key) != row->length) return false;
    if (row->notZeros && key == "0000") return false;
    std::string memo(1, static_cast<char>(rek));
    memo.append(key);
    if (BookLookups_.count(memo)) return true;
    com::Variant expression = com::Variant::FromUtf8("");
    const bool found =
        Books_->IndexSearch(row->book, row->tag, key, row->condition, row->exact, expression);
    // Only what was found is kept: a search that failed is asked again, as it always was.
    if (found && BookLookups_.size() < kMaxBookAnswers) BookLookups_.insert(std::move(memo));
    return found;
}

void TNDFL_Controller::CheckElement(const std::string& name, const std::string& value,
                                    const std::string& contextIn, const std::string& path) {
    if (!ChecksEnabled) return;
    CheckElement(FindRek(name), name, value, contextIn, path);
}

void TNDFL_Controller::CheckElement(uint8_t rek, const std::string& name, const std::string& value,
                                    const std::string& contextIn, const std::string& path) {
    if (!ChecksEnabled) return;
    const RequisiteRow& row = RequisiteRows()[rek];
    if (!row.library && !row.book) return;
    if (row.context == Context::Caller && contextIn.empty()) return;

    // Only an amount is rewritten; every other value is passed on as it came, uncopied.
    std::string normalized;
    if (row.money) normalized = NormalizeDecimalSeparator(value);
    const std::string& passed = row.money ? normalized : value;
    auto spr = [&](TCheckedColumns::Spr c) {
        return FieldText(Columns_.SprField(*Tables_, SprTable_, c));
    };
    std::string context;
    switch (row.context) {
        case Context::None: break;
        case Context::FileName: context = FileNamePart(FilePath); break;
        case Context::FormatVersion: context = kFormatVersion; break;
        case Context::RateAndBase:
            context = spr(TCheckedColumns::kRate) + "|" + spr(TCheckedColumns::kBase);
            break;
        case Context::Status: context = spr(TCheckedColumns::kStatus); break;
        case Context::CertificateDate: context = spr(TCheckedColumns::kDate); break;
        case Context::BookFolder: context = SprPath_; break;
        case Context::Caller: context = contextIn; break;
    }

    if (row.book && !LookupRequisite(rek, passed)) {
        TErrorInfo info;
        info.Code = row.code;
        FillErrorInfo(info);
        info.Value = passed;
        if (!path.empty()) info.Path = path;
        RegisterError(info);
    }

    if (row.library) {
        char message[cmp::kCheckMonoRekMessageSize] = {};
        int32_t kind = 0;
        const int32_t result =
            CheckMonoRek_(message, &kind, name.c_str(), passed.c_str(), context.c_str());
        if (result == -1) {
            Trace(BufferText(message, sizeof message));
        } else if (result > 0) {
            TErrorInfo info;
            info.Code = result;
            info.Text = BufferText(message, sizeof message);
            info.ErrType = TypeOfKind(kind);
            FillErrorInfo(info);
            info.Value = passed;
            if (!path.empty()) info.Path = path;
            RegisterError(info);
        }
    }
}

void TNDFL_Controller::SaxEndIdentityDoc(TParseSaxHandler&) {
    // As the address: a nested certificate's document is not in the buffer.
    if (!ChecksEnabled || InNestedSpr()) return;
    const TCustomField* kindField =
        Columns_.SprField(*Tables_, SprTable_, TCheckedColumns::kDocumentKind);
    const std::string kind = PadLeft(FieldText(kindField), 2, "0");
    const std::string number =
        FieldText(Columns_.SprField(*Tables_, SprTable_, TCheckedColumns::kDocumentNumber));
    std::optional<std::string> pattern;
    if (auto known = DocumentPatterns_.find(kind); known != DocumentPatterns_.end()) {
        pattern = known->second;
    } else {
        com::Variant result = com::Variant::FromUtf8("ALLT(KONTSER)");
        if (Books_->IndexSearch(kBookSpdul, "SPDUL1", kind, "", true, result)) {
            pattern = GetPipeItem(result.ToUtf8(), 1);
            if (DocumentPatterns_.size() < kMaxBookAnswers)
                DocumentPatterns_.emplace(kind, *pattern);
        }
    }
    bool allowed = false;
    for (std::string_view k : kAllowedDocuments) allowed = allowed || kind == k;
    if (pattern && allowed) {
        const std::string& text = *pattern;
        char work25[cmp::kCheckNumDocBuf1Size] = {};
        char work128[cmp::kCheckNumDocBuf2Size] = {};
        if (CheckNumDoc_(number.c_str(), text.c_str(), work25, work128) != 0) return;
        TErrorInfo info;
        info.Code = 22;
        info.Text = "Несоответствие шаблону";
        FillErrorInfo(info);
        info.Value = number;
        info.Path = ParentXPath();
        RegisterError(info);
        return;
    }
    TErrorInfo info;
    info.Code = 21;
    FillErrorInfo(info);
    info.Value = kind;
    // An absent kind has no path of its own: the record keeps the document's.
    if (kindField && !kindField->Path().empty()) info.Path = kindField->Path();
    RegisterError(info);
}

}  // namespace norvane
