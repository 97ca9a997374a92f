// TNDFL_Controller: the object that does the component's work for one automation object.
//
// It owns the SAX reader and the schema collection, the receive buffer, the companion objects
// (storage manager, address parser, and through the reference-book shell the book manager), the
// error sinks, the XML protocol and the text log. The automation object hands it the host's
// settings and calls ParseFile once per input file; one controller serves any number of runs,
// doing some preparation steps only once (see PrepareRun).
//
// Texts are UTF-8. Directory settings get a trailing "/" when they lack one.
// Threads: one; every call and every reader callback runs on the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "companions/Tarnwick.h"
#include "controller/CheckedColumns.h"
#include "controller/ErrorPreparation.h"
#include "platform/com/Dispatch.h"
#include "tables/ErrorTypes.h"

namespace msxml {
class SAXXMLReader;
class XMLSchemaCache;
}  // namespace msxml

namespace loader {
class Library;
}  // namespace loader

namespace norvane {

class TCustomTables;
class TBooksShell;
class TParseSaxHandler;
class TParseSaxErrorHandler;
class TXMLErrLog;
class TStorageLog;
class TSynLog;
class TLog;
struct TErrorContext;

class TNDFL_Controller {
public:
    // Creates, in this order, the reader and schema collection, the buffer, the storage manager,
    // the address parser, the reference-book shell, the checking library, the fan-out sink and
    // the text log, and logs the start. Fails (com::ComError) when a companion object cannot be
    // created, and (norvane::Error, naming the library) when the checking library cannot be
    // loaded: it is looked for beside the component first, then along the loader's path.
    explicit TNDFL_Controller(bool debugMode);
    // Closes KLADR when it was opened, frees the protocol (finishing it), the sinks, the books and
    // the buffer, and logs the end. The storage is closed by every run, not here.
    ~TNDFL_Controller();
    TNDFL_Controller(const TNDFL_Controller&) = delete;
    TNDFL_Controller& operator=(const TNDFL_Controller&) = delete;

    // ---- Configuration: plain fields the automation object writes directly ----
    std::string FilePath;
    std::string IniFile;
    std::string XMLLogName;
    bool CreateStorage = false;
    bool CreateXMLLog = false;
    bool CheckOnlyIFNS = false;
    bool AdrWarningsAsErrors = false;
    bool SPDULIndexAlwaysCreate = false;
    bool AutoConvertKladr = false;
    bool AutoIndexKladr = false;
    uint16_t KladrIndexOption = 0;
    // The requisite, identity-document and certificate checks run. Off only in the benchmark
    // that measures what they cost; no host setting reaches it.
    bool ChecksEnabled = true;
    // The reader reads ahead on a thread of its own while the checks run on this one (the
    // results are the same either way). Off only in the test that compares both ways.
    bool ReadAhead = true;

    // ---- Configuration operations (forwarded to the companions at once) ----
    void SetKLADRPath(const std::string& path);
    void SetStoragePath(const std::string& path);
    // The reference-book folder: blanks (codes up to 32) around it are dropped, then normalised
    // as the others; the shell and the checks use that one path.
    void SetSprPath(const std::string& path);
    void SetLogPath(const std::string& path);
    void SetAdrAutoModi(bool value);
    void SetKladrShowProcess(bool value);
    void SetKladrProcessName(const std::string& value);
    void SetUseDeletedAdr(bool value);

    const std::string& KLADRPath() const { return KLADRPath_; }
    const std::string& StoragePath() const { return StoragePath_; }
    const std::string& SprPath() const { return SprPath_; }
    const std::string& LogPath() const { return LogPath_; }

    // Empty stays empty; otherwise a missing trailing "/" is appended.
    static std::string NormalizePath(const std::string& path);

    // Adds an XSD schema for every later run. Fails with "Не найден файл схемы: " + path.
    void AddSchema(const std::string& path);

    // Runs one file. Never raises for a failure inside the run: it ends in the fatal-error path
    // and Fatal() is true afterwards; so does a storage that cannot commit the run, and a
    // protocol that cannot be finished. Raises only when closing a storage that this run did
    // not open fails.
    void ParseFile();
    bool Fatal() const { return Fatal_; }
    const TXMLLogCommonInfo& Summary() const { return Summary_; }
    // The path of the protocol written by the last run ("" when none).
    const std::string& ProtocolPath() const { return RunProtocolPath_; }

    // Raised at the end of every certificate with the controller as sender.
    std::function<void(TNDFL_Controller&)> OnProgress;

    // Index and conversion upkeep; each shows its failure in a message box and returns false.
    bool CreateSprIndex();
    bool IndexKLADR();
    bool ConvertKLADR();

private:
    friend class ControllerRun;  // the parse-run handlers (NDFL_Run.cpp)

    void Trace(const std::string& text);
    // Runs a reader event handler; a failure is remembered as the reason the reader stopped.
    template <class F>
    void Guarded(F&& handler) {
        try {
            handler();
        } catch (const std::bad_alloc&) {
            if (HandlerFailure_.empty()) HandlerFailure_ = kOutOfMemoryText;
            throw;
        } catch (const std::exception& e) {
            if (HandlerFailure_.empty()) HandlerFailure_ = e.what();
            throw;
        }
    }
    // What a run that ran out of memory says in its fatal record and in the log.
    static constexpr const char* kOutOfMemoryText = "Недостаточно памяти для обработки файла";
    void WriteLog(const std::string& text, bool stamped);
    void PrepareRun();
    // The steps of PrepareRun, in its order.
    void AttachHandlers();
    void ResetRunState();
    void RequireConfigurationAndKladr();
    void RequireRegularInputFile();
    void MaintainKladrOnce();
    void PrepareProtocolFolder();
    void LoadStructureOnce();
    // Refuses a table in which two fields (configured, or configured and the automatic NumDoc)
    // are one column.
    void RequireDistinctColumns() const;
    void RequireFileAndErrorTables() const;
    void ApplySchemasOnce();
    void OpenKladrOnce();
    void RequireStorableNames();
    void OpenStorage();
    void DeclareStorageTables();
    void PrepareBooks();
    void StartProtocol();
    void LoadStructure();
    void Run();
    // The end of every run, also of one that stopped early (see NDFL_Run.cpp).
    void EndRun();
    void SetRunStatus();
    void FinishProtocol();
    void CloseStorage();
    // The storage kept nothing of the run (its commit failed for `reason`).
    void StorageLost(const std::string& reason);
    // The sinks serve the run that attached them; between runs none is attached.
    void DetachSinks();

    // Parse-run handlers bound to the content and error handler events.
    void SaxStartSpr(TParseSaxHandler& h);
    void SaxStartElement(TParseSaxHandler& h);
    void SaxCharacters(TParseSaxHandler& h);
    void SaxEndElement(TParseSaxHandler& h);
    void SaxEndTable(TParseSaxHandler& h);
    void SaxEndAddress(TParseSaxHandler& h);
    void SaxEndIdentityDoc(TParseSaxHandler& h);
    void SaxEndSpr();
    // OnEndSpr: the end of a certificate not already ended by FatalError; the end of a nested
    // "Справка" ends nothing.
    void EndSprEvent();
    // Inside a "Справка" that is itself inside the current certificate.
    bool InNestedSpr() const { return OpenSpr_ > 1; }
    // The code of the record that rejects a certificate for a "Справка" inside it: the unknown
    // requisite's, as a schema would report an element where none belongs.
    static constexpr int kNestedCertificateCode = 48;
    void SaxError(TParseSaxErrorHandler& h);
    void RegisterError(TErrorInfo info);
    bool CheckRequisite(const std::string& name, const std::string& value,
                        const std::string& context, const std::string& path);
    // The same with the requisite's number already found (FindRek of the name).
    bool CheckRequisite(uint8_t rek, const std::string& name, const std::string& value,
                        const std::string& context, const std::string& path);

    // The checks; the run calls them at the right moments.
    void CheckRecord(int tableIndex);
    void CheckAddress();
    // Hands a record to the XML protocol alone (the run's own, while it takes records): it moves
    // neither the certificate's worst type nor TMP_ERR.
    void ProtocolOnly(const TErrorInfo& info);
    void CheckElement(const std::string& name, const std::string& value, const std::string& context,
                      const std::string& path);
    void CheckElement(uint8_t rek, const std::string& name, const std::string& value,
                      const std::string& context, const std::string& path);
    bool LookupRequisite(const std::string& name, const std::string& value);
    bool LookupRequisite(uint8_t rek, std::string_view value);
    void CheckDuplicate();
    void LoadTarnwick();

    // Storage writes.
    void WriteRecord(int tableIndex);
    void DeleteSpr();
    std::string StorageErrorText();
    // `text`, and CR LF + StorageErrorText when the storage manager can still say it.
    std::string WithStorageDetails(const std::string& text);
    // The statement the storage manager names as failed (one written behind the component may
    // have failed before `own`); `own` when it names none.
    std::string FailedStatement(const std::string& own);
    // Never raises: the run must reach its end. A sink that fails loses the code-99 record, a
    // storage that fails loses the certificate's deletion and the file-level row.
    void FatalError(const std::string& message);
    void ShowError(const std::string& message);
    // A fresh error record with `code`, completed from the run state and the error book.
    TErrorInfo PrepareError(int code);
    // The run state an error record is completed from; views into the controller's fields, the
    // paths rendered for it.
    TErrorContext ErrorContext() const;
    // The indexed path of the element last started, "" once an element ended since; that of
    // its parent (may be empty). Both "" before this run's first element.
    std::string ElemXPath() const;
    std::string ParentXPath() const;
    // Raises when the error book cannot be searched (ErrorPreparation.h).
    void FillErrorInfo(TErrorInfo& info);
    void FillErrorContext(TErrorInfo& info);
    void RememberFileRecord(int tableIndex);
    void StoreFileRecord();

    void BuildKLADRIndex();
    void ConvertKLADRToAnsi();

    // ---- Owned components ----
    std::shared_ptr<msxml::SAXXMLReader> Reader_;
    std::shared_ptr<msxml::XMLSchemaCache> SchemaCache_;
    std::unique_ptr<TCustomTables> Tables_;
    com::LateBound Storage_;
    com::LateBound AdrParser_;
    std::unique_ptr<TBooksShell> Books_;
    std::unique_ptr<loader::Library> Tarnwick_;
    companions::CheckNumDocFn CheckNumDoc_ = nullptr;
    companions::CheckMonoRekFn CheckMonoRek_ = nullptr;
    std::shared_ptr<TParseSaxHandler> SaxHandler_;
    std::shared_ptr<TParseSaxErrorHandler> SaxErrorHandler_;
    std::unique_ptr<TXMLErrLog> XMLLog_;
    std::unique_ptr<TStorageLog> StorageLog_;
    std::unique_ptr<TSynLog> SynLog_;
    std::unique_ptr<TLog> TextLog_;

    // ---- Configuration kept normalised ----
    std::string KLADRPath_;
    std::string StoragePath_;
    std::string SprPath_;
    std::string LogPath_;
    bool AdrAutoModi_ = false;
    bool KladrShowProcess_ = false;
    std::string KladrProcessName_;
    bool UseDeletedAdr_ = false;
    bool DebugMode_ = false;

    // ---- Once-only marks ----
    bool XMLLogCreated_ = false;
    bool StorageLogCreated_ = false;
    bool KLADROpened_ = false;
    bool StructureLoaded_ = false;
    bool SchemasApplied_ = false;
    bool KLADRConverted_ = false;
    bool KLADRIndexed_ = false;
    bool BooksOpened_ = false;

    int32_t SprTable_ = -1;
    int32_t SpTable_ = -1;
    int32_t ErrTable_ = -1;

    // ---- Run state ----
    bool Fatal_ = false;
    TXMLLogCommonInfo Summary_{};
    int32_t SprNo_ = 0;
    int8_t SprWorst_ = kNoErrorType;
    // An address error was registered in the current certificate. A warning ranks below it in
    // SprWorst, so the certificate's end needs this to reject it when address errors count as
    // errors.
    bool SprAddressError_ = false;
    TSprInfo SprInfo_{};
    // The "Справка" elements open now (more than one: a nested one), and how many of this run's
    // were nested, which the reader's numbering counts and the certificates' does not.
    int32_t OpenSpr_ = 0;
    int32_t NestedSpr_ = 0;
    std::string ElemName_;
    // What the name of the element last started is to the run (ElementTag, NDFL_Run.cpp),
    // worked out once per path.
    int32_t ElemTag_ = 0;
    std::string ElemText_;
    // ElemText_ is the handler's text as it stood at its last run, with no element start or end
    // since: the next run only extends it.
    bool ElemTextExtends_ = false;
    // The paths of the element last started are read from the handler that started it, which
    // renders them only when a record asks (ElemXPath, ParentXPath); ElemOpen_ is false once
    // an element ended since. The certificate's path is kept as text, once per certificate.
    std::shared_ptr<const TParseSaxHandler> PathSource_;
    bool ElemOpen_ = false;
    std::string SprXPath_;
    // The tax agent's INN and the income year of the file's first certificate; each file's first
    // certificate replaces them, and its later ones are compared with them.
    std::string FirstAgentINN_;
    std::string FirstYear_;
    // What the books found in this run: the requisite lookups (requisite number and key) and the
    // identity documents' patterns by kind. The books cannot change while a run has them open,
    // and the same codes come back in every certificate; a search that found nothing is made
    // again. Emptied by PrepareRun; bounded (kMaxBookAnswers).
    std::unordered_set<std::string> BookLookups_;
    TCheckedColumns Columns_;
    std::unordered_map<std::string, std::string> DocumentPatterns_;
    // And what the error book said of the codes it listed (ErrorPreparation.h).
    TErrorBookAnswers ErrorBookAnswers_;
    std::string RunProtocolPath_;
    // Why a handler stopped the reader (the reader itself carries only E_UNEXPECTED).
    std::string HandlerFailure_;
    bool StorageOpened_ = false;      // openstorage succeeded in this run
    bool StorageOpenCalled_ = false;  // this run called openstorage: its close commits the run
    // A rejected certificate's rows could not be deleted: the storage holds rows the run must
    // not keep, so the run is given up instead of committed.
    bool StorageDamaged_ = false;
    bool ProtocolStarted_ = false;   // this run's protocol has its header
    bool ProtocolFinished_ = false;  // and was finished by this run
    // The file-level record (TMP_SP) is stored once per run, at its end, with the counters as
    // they stand then: its record end and the fatal-error path only ask for it.
    bool FileRecordPending_ = false;
    bool FileRecordStored_ = false;
    std::vector<com::Variant> FileRecordSnapshot_;
};

}  // namespace norvane
