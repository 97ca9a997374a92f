// Construction, configuration, schemas, per-run preparation and teardown of the controller.
#include "controller/NDFL_Controller.h"

#include <ctime>
#include <string>

#include "books/BookTable.h"
#include "books/BooksShell.h"
#include "companions/Companions.h"
#include "platform/com/ComError.h"
#include "platform/fs/FileSystem.h"
#include "platform/loader/Library.h"
#include "platform/locale/RegionalSettings.h"
#include "platform/msxml/msxml.h"
#include "platform/vcl/AppPaths.h"
#include "platform/vcl/FileNames.h"
#include "platform/vcl/IniFile.h"
#include "platform/vcl/MessageBox.h"
#include "support/Error.h"
#include "support/Log.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"
#include "tables/FoldedIndex.h"
#include "tables/SqlNames.h"
#include "tables/StorageLog.h"
#include "tables/SynLog.h"
#include "tables/XMLErrLog.h"
#include "xml/ParseSaxErrorHandler.h"
#include "xml/ParseSaxHandler.h"

namespace norvane {

namespace cmp = companions;

namespace {

// These folders come from Windows machines: a file is found whatever the letter case of its
// name on disk.
bool FileExists(const std::string& path) { return vcl::FileExistsNoCase(path); }

std::string FileNamePart(const std::string& path) {
    auto pos = path.find_last_of('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

TNDFL_Controller::TNDFL_Controller(bool debugMode) : DebugMode_(debugMode) {
    Reader_ = msxml::CreateSAXXMLReader40();
    SchemaCache_ = msxml::CreateXMLSchemaCache40();
    Trace("Парсер XML успешно создан");

    Tables_ = std::make_unique<TCustomTables>();
    Trace("Буфер приема успешно создан");

    Storage_ = com::LateBound::Create(cmp::kStorageManagerProgId);
    Trace("Менеджер хранилища успешно создан");

    AdrParser_ = com::LateBound::Create(cmp::kAdrParserProgId);
    Trace("Парсер адреса успешно создан");

    Books_ = std::make_unique<TBooksShell>();
    Trace("Менеджер справочников успешно создан");

    LoadTarnwick();
    Trace("Библиотека проверок успешно загружена");

    SynLog_ = std::make_unique<TSynLog>();
    Trace("Менеджер протоколов успешно создан");

    // The log lives beside the host's executable, or in the user's state folder when that
    // folder cannot be written (an installed command).
    TextLog_ = std::make_unique<TLog>(vcl::LogDir() + "Norvane.log");
    WriteLog("Начало работы модуля", true);
}

TNDFL_Controller::~TNDFL_Controller() {
    // Teardown must not throw; each companion call is guarded on its own.
    if (KLADROpened_) {
        try {
            AdrParser_.Call(cmp::kAdrCloseKladr);
        } catch (...) {
            // Read-only files: the parser's own release closes them all the same.
        }
    }
    if (XMLLog_) {
        try {
            XMLLog_.reset();
        } catch (...) {
            // The protocol stays as far as it got; the run already reported what it could.
        }
        Trace("Протокол XML успешно освобожден");
    }
    if (StorageLog_) {
        StorageLog_.reset();
        Trace("Протокол хранилища успешно освобожден");
    }
    if (BooksOpened_ && Books_) {
        try {
            std::string message;
            Books_->CloseBooks(message);
        } catch (...) {
            // The books are read-only; releasing the shell closes them all the same.
        }
    }
    Books_.reset();
    Trace("Менеджер справочников успешно освобожден");
    SynLog_.reset();
    Trace("Менеджер протоколов успешно освобожден");
    Tables_.reset();
    Trace("Буфер приема успешно освобожден");
    try {
        WriteLog("Конец работы модуля", true);
    } catch (...) {
        // A log that cannot be written loses only its last line.
    }
    TextLog_.reset();
    SaxHandler_.reset();
    SaxErrorHandler_.reset();
    Reader_.reset();
    SchemaCache_.reset();
    AdrParser_.Reset();
    Storage_.Reset();
}

// ---- Configuration ----------------------------------------------------------------------------

std::string TNDFL_Controller::NormalizePath(const std::string& path) {
    if (path.empty()) return path;
    if (path.back() == '/') return path;
    return path + "/";
}

void TNDFL_Controller::SetKLADRPath(const std::string& path) {
    KLADRPath_ = NormalizePath(path);
    com::Variant v = com::Variant::FromUtf8(KLADRPath_);
    AdrParser_.Put(cmp::kAdrKladrPath, com::Variant::RefTo(&v));
}

void TNDFL_Controller::SetStoragePath(const std::string& path) {
    StoragePath_ = NormalizePath(path);
    com::Variant v = com::Variant::FromUtf8(StoragePath_);
    Storage_.Put(cmp::kStorageDbfPath, com::Variant::RefTo(&v));
}

void TNDFL_Controller::SetSprPath(const std::string& path) {
    // Trimmed before the "/" is added, as the shell trims it: the checks that read the books
    // themselves (the deduction limits) must look in the folder the shell opened.
    SprPath_ = NormalizePath(std::string(TrimBlanks(path)));
    Books_->SetSprPath(SprPath_);
}

void TNDFL_Controller::SetLogPath(const std::string& path) { LogPath_ = NormalizePath(path); }

void TNDFL_Controller::SetAdrAutoModi(bool value) {
    AdrAutoModi_ = value;
    AdrParser_.Put(cmp::kAdrAutoModi, com::Variant::FromBool(value));
}

void TNDFL_Controller::SetKladrShowProcess(bool value) {
    KladrShowProcess_ = value;
    AdrParser_.Put(cmp::kAdrShowProcess, com::Variant::FromBool(value));
}

void TNDFL_Controller::SetKladrProcessName(const std::string& value) {
    KladrProcessName_ = value;
    com::Variant v = com::Variant::FromUtf8(value);
    AdrParser_.Put(cmp::kAdrProcessName, com::Variant::RefTo(&v));
}

void TNDFL_Controller::SetUseDeletedAdr(bool value) {
    UseDeletedAdr_ = value;
    AdrParser_.Put(cmp::kAdrUseDeletedAdr, com::Variant::FromBool(value));
}

// ---- Small services -----------------------------------------------------------------------------

void TNDFL_Controller::Trace(const std::string& text) {
    if (DebugMode_) vcl::ShowMessageBox(text, "", vcl::MsgIcon::None, vcl::MsgButtons::Ok);
}

void TNDFL_Controller::WriteLog(const std::string& text, bool stamped) {
    if (!TextLog_) return;
    TLogOptions options;
    if (stamped) options.Include(TLogOption::TimeStamp);
    TextLog_->Options = options;
    TextLog_->Write(text, 2);
}

void TNDFL_Controller::AddSchema(const std::string& path) {
    if (!FileExists(path)) throw Error("Не найден файл схемы: " + path);
    // The collection receives the location with every "/" doubled, as it always has; the reader
    // reads such a location back as the same local path.
    std::string location;
    location.reserve(path.size() + 8);
    for (char c : path) {
        location += c;
        if (c == '/') location += '/';
    }
    com::Check(SchemaCache_->add("", location), "XMLSchemaCache.add");
}

// ---- Per-run preparation
// -------------------------------------------------------------------------

void TNDFL_Controller::LoadStructure() {
    vcl::IniFile ini(IniFile);
    if (!Tables_->LoadFromIni(ini)) throw Error("Ошибка загрузки исходных данных");
}

// A run is prepared in the steps below, in this order. Each step that fails raises its own text,
// which ends the preparation there; the run turns it into its fatal error. Steps marked "once"
// are done once per controller and marked before they are attempted, so that a failed attempt
// is not repeated by later runs.
void TNDFL_Controller::PrepareRun() {
    AttachHandlers();
    ResetRunState();
    RequireConfigurationAndKladr();
    RequireRegularInputFile();
    MaintainKladrOnce();
    PrepareProtocolFolder();
    LoadStructureOnce();
    ApplySchemasOnce();
    OpenKladrOnce();
    if (CreateStorage) {
        RequireStorableNames();
        OpenStorage();
        DeclareStorageTables();
    }
    PrepareBooks();
    if (CreateXMLLog) StartProtocol();
    Trace("Инициализация успешно выполнена");
}

void TNDFL_Controller::AttachHandlers() {
    // Fresh handlers for every run; the reader releases the previous run's when they are replaced.
    SaxErrorHandler_ = std::make_shared<TParseSaxErrorHandler>();
    auto onError = [this](TParseSaxErrorHandler& h) { Guarded([&] { SaxError(h); }); };
    SaxErrorHandler_->OnError = onError;
    SaxErrorHandler_->OnFatalError = onError;
    SaxErrorHandler_->OnWarning = onError;
    SaxErrorHandler_->TranslateMessages = true;

    SaxHandler_ = std::make_shared<TParseSaxHandler>();
    SaxHandler_->Tables = Tables_.get();
    ElemTextExtends_ = false;
    auto bind = [this](void (TNDFL_Controller::*handler)(TParseSaxHandler&)) {
        return [this, handler](TParseSaxHandler& h) { Guarded([&] { (this->*handler)(h); }); };
    };
    SaxHandler_->OnEndAddress = bind(&TNDFL_Controller::SaxEndAddress);
    SaxHandler_->OnStartSpr = bind(&TNDFL_Controller::SaxStartSpr);
    SaxHandler_->OnStartElement = bind(&TNDFL_Controller::SaxStartElement);
    SaxHandler_->OnCharacters = bind(&TNDFL_Controller::SaxCharacters);
    SaxHandler_->OnEndSpr = [this](TParseSaxHandler&) { Guarded([&] { EndSprEvent(); }); };
    SaxHandler_->OnEndIdentityDoc = bind(&TNDFL_Controller::SaxEndIdentityDoc);
    SaxHandler_->OnEndElement = bind(&TNDFL_Controller::SaxEndElement);
    SaxHandler_->OnEndTable = bind(&TNDFL_Controller::SaxEndTable);

    com::Check(Reader_->putFeature("read-ahead", ReadAhead), "read-ahead");
    com::Check(Reader_->putContentHandler(SaxHandler_), "SAXXMLReader.contentHandler");
    com::Check(Reader_->putErrorHandler(SaxErrorHandler_), "SAXXMLReader.errorHandler");
}

void TNDFL_Controller::ResetRunState() {
    StorageDamaged_ = false;
    // Nothing of the previous file may reach this one's records: its sinks, its certificate,
    // the element it was in when it stopped.
    DetachSinks();
    Summary_ = TXMLLogCommonInfo{};
    Summary_.Status = 1;
    SprWorst_ = kNoErrorType;
    SprAddressError_ = false;
    SprNo_ = 0;
    SprInfo_ = TSprInfo{};
    // No certificate is open at file level, so the fatal-error path has none to end.
    SprInfo_.Ended = true;
    OpenSpr_ = 0;
    NestedSpr_ = 0;
    ElemName_.clear();
    ElemText_.clear();
    PathSource_.reset();
    ElemOpen_ = false;
    SprXPath_.clear();
    HandlerFailure_.clear();
    Tables_->BeginRun();
    RunProtocolPath_.clear();
    StorageOpened_ = false;
    StorageOpenCalled_ = false;
    ProtocolStarted_ = false;
    ProtocolFinished_ = false;
    FileRecordPending_ = false;
    FileRecordStored_ = false;
    FileRecordSnapshot_.clear();
    BookLookups_.clear();
    DocumentPatterns_.clear();
    ErrorBookAnswers_.Clear();
}

void TNDFL_Controller::RequireConfigurationAndKladr() {
    // The text names the default file whatever the configured one is.
    if (!FileExists(IniFile))
        throw Error("Не найден файл конфигурации модуля контроля: Norvane.INI");
    if (!FileExists(KLADRPath_ + "KLADR.DBF")) throw Error("Не найден каталог КЛАДР");
}

void TNDFL_Controller::RequireRegularInputFile() {
    // Judged before the storage is opened: reading a FIFO or a device would wait forever while
    // the run holds the storage's write lock, and every other run on that storage would fail.
    // A file that is not there is the reader's to report, in the protocol like any other fault
    // of the input.
    const nvfs::Status st = nvfs::Examine(FilePath);
    if (st.exists && !st.regular)
        throw Error("Входной файл не является обычным файлом (каталог, канал или устройство): " +
                    FilePath);
}

void TNDFL_Controller::MaintainKladrOnce() {
    if (!KLADRConverted_ && AutoConvertKladr) {
        KLADRConverted_ = true;
        if (!ConvertKLADR()) throw Error("Ошибка конвертации КЛАДР");
    }
    if (!KLADRIndexed_ && AutoIndexKladr) {
        KLADRIndexed_ = true;
        if (!IndexKLADR()) throw Error("Ошибка индексации КЛАДР");
    }
}

void TNDFL_Controller::PrepareProtocolFolder() {
    if (LogPath_.empty()) {
        WriteLog("Не определен каталог хранения протоколов обработки файлов данных", false);
        return;
    }
    // One level only: a protocol folder whose parent is missing is a mistyped path.
    if (!nvfs::IsDirectory(LogPath_) && nvfs::MakeDirectory(LogPath_))
        throw Error("Невозможно создать каталог хранения протоколов обработки файлов данных: " +
                    LogPath_);
}

void TNDFL_Controller::LoadStructureOnce() {
    if (StructureLoaded_) {
        // Loaded and extended once; a table found missing then is missing in every later run
        // too, which must fail as the first did rather than run without it.
        RequireFileAndErrorTables();
        return;
    }
    if (Tables_->Count() > 0) {
        // What a failed load read stays in the tables it appended to: a later load (of a mended
        // configuration, say) starts from none, as the first did, rather than behind them.
        Tables_ = std::make_unique<TCustomTables>();
        SaxHandler_->Tables = Tables_.get();
    }
    LoadStructure();
    // Before the load is marked done, so that every run refuses the same configuration until it
    // is mended.
    RequireDistinctColumns();
    Trace("Структура успешно загружена");
    SprTable_ = Tables_->IndexOfTable("TMP_SPR");
    if (SprTable_ < 0)
        throw Error("Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_SPR");
    // Marked here, before TMP_SP and TMP_ERR are looked up: a later run works with the tables
    // found so far rather than appending the component's fields twice.
    StructureLoaded_ = true;
    TCustomTable& spr = *Tables_->Items(SprTable_);
    for (const char* name : {"АдрИспр", "ИФНС", "ПрОшАдр", "ПрПред"})
        spr.AddField(name, "", false, false);
    for (const char* name : {"ОблСумм1", "СумИмуВыч", "СумСтНалВыч"})
        spr.AddField(name, "", false, true);
    SpTable_ = Tables_->IndexOfTable("TMP_SP");
    if (SpTable_ >= 0) {
        TCustomTable& sp = *Tables_->Items(SpTable_);
        for (const char* name : {"КолДокОбр", "КолДокОш", "ИННЮЛ", "КПП", "НаимОрг", "НАИННФЛ",
                                 "НАФамилия", "НАИмя", "НАОтчество"})
            sp.AddField(name, "", false, false);
    }
    ErrTable_ = Tables_->IndexOfTable("TMP_ERR");
    RequireFileAndErrorTables();
}

void TNDFL_Controller::RequireDistinctColumns() const {
    // Two fields of one name would be named twice in the table's INSERT, which the storage
    // refuses at the first record. Names are compared as the buffer and the storage compare
    // them: Latin letters without regard to case, every other character as it is.
    const std::string head = "Ошибка конфигурации модуля Norvane.DLL: ";
    for (int i = 0; i < Tables_->Count(); ++i) {
        const TCustomTable& t = *Tables_->Items(i);
        detail::FoldedMap<int> first;
        for (int f = 0; f < t.FieldCount(); ++f) {
            const TCustomField& field = *t.Field(f);
            const auto [at, added] = first.emplace(field.Name(), f);
            if (added) continue;
            const TCustomField& earlier = *t.Field(at->second);
            const std::string section = " секции TABLE=" + t.Name();
            const std::string spelt =
                field.Name() == earlier.Name() ? "" : " — «" + field.Name() + "»";
            if (earlier.ConfigKey().empty())
                throw Error(head + "колонка «" + earlier.Name() + "» задана дважды (ее добавляет " +
                            "модуль, и ключ " + field.ConfigKey() + section + spelt + ")");
            throw Error(head + "колонка «" + earlier.Name() + "» задана дважды (ключи " +
                        earlier.ConfigKey() + " и " + field.ConfigKey() + section +
                        (spelt.empty() ? "" : "; в ключе " + field.ConfigKey() + spelt) + ")");
        }
    }
}

void TNDFL_Controller::RequireFileAndErrorTables() const {
    if (SpTable_ < 0)
        throw Error("Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_SP");
    if (ErrTable_ < 0)
        throw Error("Ошибка конфигурации модуля Norvane.DLL: Не определена таблица TMP_ERR");
}

void TNDFL_Controller::ApplySchemasOnce() {
    // Without any schema the file is read without validation.
    if (SchemaCache_->length() == 0 || SchemasApplied_) return;
    com::Check(Reader_->putFeature("schema-validation", true), "schema-validation");
    com::Check(Reader_->putFeature("exhaustive-errors", true), "exhaustive-errors");
    com::Check(Reader_->putFeature("preserve-system-identifiers", true),
               "preserve-system-identifiers");
    com::Check(Reader_->putProperty("schemas", SchemaCache_), "schemas");
    SchemasApplied_ = true;
    Trace("Схемы успешно добавлены");
}

void TNDFL_Controller::OpenKladrOnce() {
    if (KLADROpened_) return;
    // The parser's answer is not examined: an address it cannot check is its own finding.
    com::Variant flag = com::Variant::FromBool(false);
    AdrParser_.Call(cmp::kAdrOpenKladr, {com::Variant::RefTo(&flag)});
    KLADROpened_ = true;
    Trace("КЛАДР открыт");
}

void TNDFL_Controller::RequireStorableNames() {
    // Any name the configuration's code page can write is quoted into the statements; what
    // cannot be a name at all is refused here, naming the key, rather than by every INSERT.
    const std::string head = "Ошибка конфигурации модуля Norvane.DLL: ";
    for (int i = 0; i < Tables_->Count(); ++i) {
        const TCustomTable& t = *Tables_->Items(i);
        if (std::string fault = SqlNameFault(t.Name()); !fault.empty())
            throw Error(head + "недопустимое имя таблицы «" + t.Name() + "» (ключ " +
                        t.ConfigKey() + " секции STORAGE): " + fault);
        for (int f = 0; f < t.FieldCount(); ++f) {
            const TCustomField& field = *t.Field(f);
            if (field.NotStored()) continue;
            if (std::string fault = SqlNameFault(field.Name()); !fault.empty())
                throw Error(head + "недопустимое имя колонки «" + field.Name() + "» (ключ " +
                            field.ConfigKey() + " секции TABLE=" + t.Name() + "): " + fault);
        }
    }
}

void TNDFL_Controller::OpenStorage() {
    if (!StorageLogCreated_) {
        StorageLogCreated_ = true;
        StorageLog_ = std::make_unique<TStorageLog>(Storage_);
        StorageLog_->Debug = DebugMode_;
        Trace("Протокол хранилища успешно создан");
    }
    StorageOpenCalled_ = true;
    const bool opened = Storage_.Call(cmp::kStorageOpen).ToBool();
    std::string message = Storage_.Call(cmp::kStorageErrMessage).ToUtf8();
    if (!opened && message.empty()) message = "менеджер хранилища не сообщил причину";
    if (!message.empty()) throw Error("Ошибка открытия хранилища: " + message);
    StorageOpened_ = true;
    SynLog_->StorageLog = StorageLog_.get();
    Trace("Хранилище успешно открыто");
}

void TNDFL_Controller::DeclareStorageTables() {
    // Every configured table and column exists once a run has used the storage, whatever its
    // data: a consumer may read TMP_ERR after an error-free file, or ПрПред before any warning.
    static const std::vector<std::string> kNone;
    for (int i = 0; i < Tables_->Count(); ++i) {
        const std::string sql =
            Tables_->Items(i)->BuildDeclareSQL(i == ErrTable_ ? TStorageLog::Columns() : kNone);
        if (sql.empty()) continue;
        com::Variant statement = com::Variant::FromUtf8(sql);
        if (!Storage_.Call(cmp::kStorageExecSql, {com::Variant::RefTo(&statement)}).ToBool()) {
            const std::string message = Storage_.Call(cmp::kStorageErrMessage).ToUtf8();
            // A storage that refuses a name (one a server would cut, say) names it in «»: the
            // configuration key it came from is what the user must change.
            const TCustomTable& t = *Tables_->Items(i);
            std::string key;
            if (message.find("«" + t.Name() + "»") != std::string::npos)
                key = " (ключ " + t.ConfigKey() + " секции STORAGE)";
            for (int f = 0; key.empty() && f < t.FieldCount(); ++f)
                if (message.find("«" + t.Field(f)->Name() + "»") != std::string::npos)
                    key = " (ключ " + t.Field(f)->ConfigKey() + " секции TABLE=" + t.Name() + ")";
            throw Error("Ошибка открытия хранилища: " + message + key +
                        "\r\nСодержание запроса:" + sql);
        }
    }
}

void TNDFL_Controller::PrepareBooks() {
    std::string message;
    if (!Books_->CheckIndexFiles(message)) {
        Books_->CreateIndexes(kAllBooks);
        Books_->CloseBooks(message);  // the books are opened below; what closing says is moot
    } else if (SPDULIndexAlwaysCreate) {
        Books_->CreateIndexes(kBookSpdul);
        Books_->CloseBook(kBookSpdul);
        Books_->OpenBookChecked(kBookSpdul);
    }
    if (!Books_->BooksOpen()) {
        Books_->OpenBooks();
        BooksOpened_ = true;
        Trace("Справочники успешно открыты");
    }
}

void TNDFL_Controller::StartProtocol() {
    if (!XMLLogCreated_) {
        XMLLogCreated_ = true;
        XMLLog_ = std::make_unique<TXMLErrLog>();
        Trace("Протокол XML успешно создан");
    }
    // A derived name serves this run only, so every run names its protocol after its file.
    RunProtocolPath_ =
        !XMLLogName.empty() ? XMLLogName : LogPath_ + "PROT_" + FileNamePart(FilePath);
    if (nvfs::Exists(RunProtocolPath_) && nvfs::Remove(RunProtocolPath_))
        throw Error("Ошибка создания файла протокола: " + RunProtocolPath_);
    XMLLog_->SetFileName(RunProtocolPath_);
    XMLLog_->Reset();
    XMLLog_->IndentWidth = 7;
    Summary_.FileName = FileNamePart(FilePath);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    Summary_.ReceiveDate = nvlocale::FormatShortDate(local);
    XMLLog_->CommonInfo = Summary_;
    XMLLog_->WriteHeader();
    // Records reach this run's protocol only once it has its header.
    SynLog_->XMLLog = XMLLog_.get();
    ProtocolStarted_ = true;
}

}  // namespace norvane
