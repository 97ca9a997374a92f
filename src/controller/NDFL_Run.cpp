// The parse run: one file from PrepareRun to the closed storage, and the handlers of the
// reader's events that decide each certificate.
#include <string>

#include "books/RekTable.h"
#include "companions/Companions.h"
#include "controller/ErrorPreparation.h"
#include "controller/NDFL_Controller.h"
#include "platform/com/ComError.h"
#include "platform/msxml/msxml.h"
#include "support/Error.h"
#include "support/Tools.h"
#include "tables/CustomTables.h"
#include "tables/SynLog.h"
#include "tables/XMLErrLog.h"
#include "xml/ParseSaxErrorHandler.h"
#include "xml/ParseSaxHandler.h"

namespace norvane {

namespace cmp = companions;

void TNDFL_Controller::ParseFile() {
    try {
        Run();
    } catch (const std::bad_alloc&) {
        FatalError(std::string("Фатальная ошибка: ") + kOutOfMemoryText);
    } catch (const std::exception& e) {
        FatalError(std::string("Фатальная ошибка: ") + e.what());
    }
    EndRun();
}

void TNDFL_Controller::Run() {
    Fatal_ = false;
    PrepareRun();
    SynLog_->WriteMessage("Начало разбора файла");
    Trace("FilePath=" + FilePath + "\r\nSprPath=" + SprPath_ + "\r\nKLADRPath=" + KLADRPath_ +
          "\r\nStoragePath=" + StoragePath_ + "\r\nLogPath=" + LogPath_ + "\r\nIniFile=" + IniFile +
          "\r\nXMLLogName=" + (RunProtocolPath_.empty() ? XMLLogName : RunProtocolPath_));
    HandlerFailure_.clear();
    com::HRESULT hr = Reader_->parseURL(FilePath);
    if (com::FAILED(hr)) {
        // The reader reports only a code; say what stopped it: the handler's own failure, or
        // the reader's fatal error as the error handler received it.
        if (!HandlerFailure_.empty()) throw Error(HandlerFailure_);
        if (hr == com::E_OUTOFMEMORY) throw Error(kOutOfMemoryText);
        if (SaxErrorHandler_ && SaxErrorHandler_->ErrorSource == 1 &&
            !SaxErrorHandler_->ErrorText.empty())
            throw com::ComError(hr, SaxErrorHandler_->ErrorText);
        com::Check(hr, "SAXXMLReader.parseURL");
    }
    SynLog_->WriteMessage("Конец разбора файла");
}

// Every run ends here, also one that stopped early, so that its protocol is whole XML and the
// storage keeps what the protocol says. In this order:
//   1. the file-level record (TMP_SP) is stored, with the counters as they stand;
//   2. the protocol is finished with the status and counts so far: a protocol that cannot be
//      written makes the run fatal before the storage records the run's outcome;
//   3. the storage commits the run with its outcome. When it cannot, it keeps nothing of the
//      run: the protocol is reopened to say so, with nothing accepted, and finished again.
// Each failure on the way is the run's fatal error, so Norvane.log says what it was.
void TNDFL_Controller::EndRun() {
    StoreFileRecord();
    FinishProtocol();
    CloseStorage();
    DetachSinks();
}

void TNDFL_Controller::SetRunStatus() {
    if (Fatal_) Summary_.Status = 1;
    else if (Summary_.AcceptedDocCount == 0) Summary_.Status = 1;
    else if (Summary_.ErrDocCount > 0) Summary_.Status = 2;
    else Summary_.Status = 0;
}

void TNDFL_Controller::FinishProtocol() {
    SetRunStatus();
    if (!ProtocolStarted_) return;
    // Finished or not, the protocol takes no more records: one after its footer would break it.
    SynLog_->XMLLog = nullptr;
    XMLLog_->CommonInfo = Summary_;
    try {
        XMLLog_->Finish();
        ProtocolFinished_ = true;
    } catch (const std::exception& e) {
        FatalError(std::string("Фатальная ошибка: ") + e.what());
        SetRunStatus();
    }
}

void TNDFL_Controller::CloseStorage() {
    if (!StorageOpenCalled_) {
        // Asked of the storage manager also when this run opened nothing; a failure here is
        // none of the run's and leaves ParseFile.
        Storage_.Call(cmp::kStorageClose);
        Trace("Хранилище успешно закрыто");
        return;
    }
    StorageOpenCalled_ = false;
    StorageOpened_ = false;
    if (StorageDamaged_) {
        // Committed, the run would keep the rows of a certificate it rejected.
        StorageDamaged_ = false;
        try {
            Storage_.Call(cmp::kStorageAbort);
        } catch (...) {
            // An uncommitted run is dropped by the storage when the object is released.
        }
        StorageLost(
            "Данные запуска не сохранены в хранилище: строки отклонённой справки не "
            "удалены");
        return;
    }
    try {
        SetRunStatus();
        Storage_.Put(cmp::kStorageRunFatal, com::Variant::FromBool(Fatal_));
        com::Variant status = com::Variant::FromUtf8(TXMLErrLog::StatusCode(Summary_.Status));
        Storage_.Put(cmp::kStorageRunStatus, com::Variant::RefTo(&status));
        Storage_.Call(cmp::kStorageClose);
        Trace("Хранилище успешно закрыто");
    } catch (const std::exception& e) {
        StorageLost(e.what());
    }
}

void TNDFL_Controller::StorageLost(const std::string& reason) {
    SynLog_->StorageLog = nullptr;
    // Nothing of the run is stored, so none of its certificates was accepted.
    Summary_.AcceptedDocCount = 0;
    Summary_.IncomeSum = 0;
    Summary_.TaxCalcSum = 0;
    Summary_.TaxHeldSum = 0;
    bool reopened = false;
    if (ProtocolFinished_) {
        try {
            XMLLog_->Reopen();
            SynLog_->XMLLog = XMLLog_.get();
            reopened = true;
        } catch (const std::exception& e) {
            try {
                WriteLog(e.what(), false);
            } catch (...) {
                // Neither the protocol nor the log can be written; the result still says false.
            }
        }
    }
    FatalError(WithStorageDetails("Ошибка в модуле Brackwell.DLL:\r\n" + reason));
    SetRunStatus();
    if (!reopened) return;
    SynLog_->XMLLog = nullptr;
    XMLLog_->CommonInfo = Summary_;
    try {
        XMLLog_->Finish();
    } catch (const std::exception& e) {
        try {
            WriteLog(std::string("Фатальная ошибка: ") + e.what(), false);
        } catch (...) {
            // As above.
        }
    }
}

void TNDFL_Controller::DetachSinks() {
    SynLog_->XMLLog = nullptr;
    SynLog_->StorageLog = nullptr;
}

void TNDFL_Controller::SaxStartSpr(TParseSaxHandler& h) {
    if (OpenSpr_++ > 0) {
        // A "Справка" inside a certificate (no schema forbade it) is no certificate of its own:
        // counted and ended as one, it would leave the outer certificate unended, its rows kept
        // whatever its findings. The outer one is rejected for it instead, and ended once.
        ++NestedSpr_;
        // Worded as the reader words an element where none belongs; an error whatever the book
        // of errors says of the code, since the certificate cannot be stored whole.
        TErrorInfo info = PrepareError(kNestedCertificateCode);
        info.Text = "Неизвестный реквизит: Справка";
        info.ErrType = etError;
        RegisterError(info);
        return;
    }
    // The certificates' ordinals leave out the nested elements the reader counted among them.
    SprNo_ = h.SprNumber - NestedSpr_;
    SprWorst_ = kNoErrorType;
    SprAddressError_ = false;
    SprInfo_.IncomeTotal = 0;
    SprInfo_.NomSpr.clear();
    SprInfo_.DataSpr.clear();
    SprInfo_.Ended = false;
    Summary_.DocCount += 1;
}

namespace {

// What an element's name is to the run: its requisite number (FindRek) in the low byte, and
// whether it is one of the names the run handles apart.
enum ElementKind : int32_t {
    kCertificate = 1 << 8,  // "Справка"
    kFileHeader = 2 << 8,   // "НДФЛ2"
    kPart2005 = 3 << 8,     // "СлЧаст"
    kNumber = 4 << 8,       // "НомСпр"
    kDate = 5 << 8,         // "ДатаСпр"
    kKindMask = 7 << 8,
};

int32_t ElementTag(std::string_view name) {
    int32_t kind = 0;
    if (SameString(name, "Справка")) kind = kCertificate;
    else if (SameString(name, "НДФЛ2")) kind = kFileHeader;
    else if (SameString(name, "СлЧаст")) kind = kPart2005;
    else if (SameString(name, "НомСпр")) kind = kNumber;
    else if (SameString(name, "ДатаСпр")) kind = kDate;
    return kind | FindRek(name);
}

}  // namespace

void TNDFL_Controller::SaxStartElement(TParseSaxHandler& h) {
    ElemTextExtends_ = false;
    ElemName_ = h.ElementName;
    // The handler's paths are read when a record needs them; it keeps them until the next
    // element start, which is also when this would be called again.
    if (PathSource_ != SaxHandler_) PathSource_ = SaxHandler_;
    ElemOpen_ = true;
    ElemTag_ = h.ElementTag();
    if (ElemTag_ < 0) {
        ElemTag_ = ElementTag(ElemName_);
        h.SetElementTag(ElemTag_);
    }
    const int32_t kind = ElemTag_ & kKindMask;
    if (kind == kCertificate) {
        if (OpenSpr_ == 0) SprXPath_ = h.ElementXPath();
    } else if (kind == kFileHeader) {
        CheckRequisite("ИдФайл", h.FileId, "", "");
        CheckRequisite("ВерсФорм", h.FormatVersion, "", "");
        CheckRequisite("ВерсПрог", h.ProgramVersion, "", "");
    } else if (kind == kPart2005) {
        TErrorInfo info = PrepareError(47);
        info.ErrType = etFatal;
        RegisterError(info);
        throw Error("Формат файла за 2005 не обрабатывается");
    }
}

void TNDFL_Controller::SaxCharacters(TParseSaxHandler& h) {
    // Between two element starts or ends the handler's text only grows at its end: take the new
    // part only, so that a value delivered in very many runs is not copied whole at each one.
    if (ElemTextExtends_ && h.ElementText.size() >= ElemText_.size())
        ElemText_.append(h.ElementText, ElemText_.size());
    else ElemText_ = h.ElementText;
    ElemTextExtends_ = true;
}

void TNDFL_Controller::SaxEndElement(TParseSaxHandler&) {
    if (!ElemName_.empty()) {
        const int32_t kind = ElemTag_ & kKindMask;
        // Only the certificate's own number and date name it, not those of one nested in it.
        if (!InNestedSpr()) {
            if (kind == kNumber) SprInfo_.NomSpr = ElemText_;
            else if (kind == kDate) SprInfo_.DataSpr = ElemText_;
        }
        CheckRequisite(static_cast<uint8_t>(ElemTag_ & 0xFF), ElemName_, ElemText_, "", "");
    }
    ElemName_.clear();
    ElemText_.clear();
    ElemTextExtends_ = false;
    ElemOpen_ = false;
}

void TNDFL_Controller::SaxEndTable(TParseSaxHandler& h) {
    int index = h.TableIndex;
    CheckRecord(index);
    if (!CreateStorage) return;
    if (index == SpTable_) {
        RememberFileRecord(index);
        return;
    }
    try {
        WriteRecord(index);
        Tables_->Items(index)->SetWritten(true);
    } catch (const std::exception& e) {
        FatalError(
            WithStorageDetails(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what()));
    }
}

void TNDFL_Controller::SaxEndAddress(TParseSaxHandler&) {
    // A nested certificate's address is not in the buffer: the check would judge the outer
    // certificate's columns as they stand, and count it.
    if (InNestedSpr()) return;
    try {
        CheckAddress();
    } catch (const std::exception& e) {
        FatalError(
            WithStorageDetails(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what()));
    }
}

void TNDFL_Controller::EndSprEvent() {
    if (OpenSpr_ > 0) --OpenSpr_;
    // The end of a nested "Справка": the certificate around it goes on.
    if (OpenSpr_ > 0) return;
    // FatalError may already have ended this certificate; ending it again would count it twice.
    if (SprInfo_.Ended) return;
    SaxEndSpr();
}

void TNDFL_Controller::SaxEndSpr() {
    SprInfo_.Ended = true;
    // With address errors counted as errors, one rejects the certificate even when a warning,
    // which ranks below it, is its worst finding.
    const bool addressRejects = SprAddressError_ && AdrWarningsAsErrors;
    bool rejected = SprNo_ > 0 && (SprWorst_ <= etError || addressRejects);
    if (rejected) {
        if (CreateStorage) {
            try {
                DeleteSpr();
            } catch (const std::exception& e) {
                const std::string message = WithStorageDetails(
                    std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what());
                StorageDamaged_ = true;
                FatalError(message);
            }
        }
    } else if (!Fatal_) {
        Summary_.AcceptedDocCount += 1;
        Summary_.IncomeSum =
            AddMoney(Summary_.IncomeSum, VarToMoney(Tables_->GetValue(SprTable_, "СГДСумм")));
        Summary_.TaxCalcSum =
            AddMoney(Summary_.TaxCalcSum, VarToMoney(Tables_->GetValue(SprTable_, "НИОблСумм")));
        Summary_.TaxHeldSum =
            AddMoney(Summary_.TaxHeldSum, VarToMoney(Tables_->GetValue(SprTable_, "НУОблСумм")));
        if (SprNo_ == 1) {
            if (!Tables_->GetValue(SprTable_, "ИННЮЛ").IsNull()) {
                for (const char* name : {"ИННЮЛ", "КПП", "НаимОрг"})
                    Tables_->SetValue(SpTable_, name, Tables_->GetValue(SprTable_, name));
            } else {
                for (const char* name : {"НАИННФЛ", "НАФамилия", "НАИмя", "НАОтчество"})
                    Tables_->SetValue(SpTable_, name, Tables_->GetValue(SprTable_, name));
            }
        }
    }
    switch (SprWorst_) {
        case etFatal:
            if (SprNo_ > 0) Summary_.ErrDocCount += 1;
            break;
        case etError: Summary_.ErrDocCount += 1; break;
        case etWarning:
            if (addressRejects) Summary_.ErrDocCount += 1;
            else Summary_.WarnDocCount += 1;
            break;
        case etAddressError:
            if (AdrWarningsAsErrors) Summary_.ErrDocCount += 1;
            break;
        default: break;
    }
    if (SaxErrorHandler_) SaxErrorHandler_->ClearReported();
    if (OnProgress) OnProgress(*this);
}

TErrorContext TNDFL_Controller::ErrorContext() const {
    TErrorContext context;
    context.SprNo = SprNo_;
    context.NomSpr = SprInfo_.NomSpr;
    context.DataSpr = SprInfo_.DataSpr;
    context.ElemText = ElemText_;
    context.ElemXPath = ElemXPath();
    context.ParentXPath = ParentXPath();
    return context;
}

std::string TNDFL_Controller::ElemXPath() const {
    return ElemOpen_ && PathSource_ ? PathSource_->ElementXPath() : std::string();
}

std::string TNDFL_Controller::ParentXPath() const {
    return PathSource_ ? PathSource_->ParentXPath() : std::string();
}

void TNDFL_Controller::FillErrorContext(TErrorInfo& info) {
    norvane::FillErrorContext(info, ErrorContext());
}

void TNDFL_Controller::FillErrorInfo(TErrorInfo& info) {
    norvane::FillErrorInfo(info, ErrorContext(), *Books_, &ErrorBookAnswers_);
}

TErrorInfo TNDFL_Controller::PrepareError(int code) {
    TErrorInfo info;
    info.Code = code;
    FillErrorInfo(info);
    return info;
}

void TNDFL_Controller::SaxError(TParseSaxErrorHandler& h) {
    TErrorInfo info;
    info.Code = h.ErrorCode;
    info.Text = h.ErrorText;
    info.Line = h.ErrorLine;
    info.Column = h.ErrorColumn;
    info.ErrType = static_cast<TErrorType>(h.ErrorLevel);
    info.ErrorSource = h.ErrorSource;
    if (h.ErrorLevel == 0) info.Code = 99;
    if (info.Code == 0) return;
    FillErrorInfo(info);
    if (info.Code == 45 || info.Code == 48) {
        info.Text = h.ErrorText;
    } else if (h.ErrorLevel == 0) {
        // The book says only that the error is fatal; the reader says what and where. Memory
        // that ran out is said in the component's own words.
        info.Text += ": " + (h.ErrorCode == com::E_OUTOFMEMORY ? std::string(kOutOfMemoryText)
                                                               : h.ErrorText);
        if (h.ErrorLine > 0)
            info.Text += " (строка " + std::to_string(h.ErrorLine) + ", столбец " +
                         std::to_string(h.ErrorColumn) + ")";
    }
    RegisterError(info);
}

void TNDFL_Controller::RegisterError(TErrorInfo info) {
    int8_t type = static_cast<int8_t>(info.ErrType);
    if (type < SprWorst_) SprWorst_ = type;
    if (type == etAddressError) SprAddressError_ = true;
    // An error before the first certificate begins is fatal for the file.
    if (SprWorst_ <= etError && SprNo_ == 0) SprWorst_ = etFatal;
    if (SprWorst_ == etFatal) Fatal_ = true;
    SynLog_->WriteError(info);
}

bool TNDFL_Controller::CheckRequisite(const std::string& name, const std::string& value,
                                      const std::string& context, const std::string& path) {
    return CheckRequisite(FindRek(name), name, value, context, path);
}

bool TNDFL_Controller::CheckRequisite(uint8_t rek, const std::string& name,
                                      const std::string& value, const std::string& context,
                                      const std::string& path) {
    try {
        CheckElement(rek, name, value, context, path);
        return true;
    } catch (const std::exception& e) {
        FatalError(e.what());
        return false;
    }
}

}  // namespace norvane
