// The parse run: one file from PrepareRun to the closed storage, and the handlers of the
// reader's events that decide each certificate.
#include <string>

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
    } catch (const std::exception& e) {
        FatalError(std::string("Фатальная ошибка: ") + e.what());
    }
    // A run that ended early still stores its file-level record once.
    StoreFileRecord();
    Storage_.Call(cmp::kStorageClose);
    StorageOpened_ = false;
    Trace("Хранилище успешно закрыто");
}

void TNDFL_Controller::Run() {
    Fatal_ = false;
    PrepareRun();
    SynLog_->WriteMessage("Начало разбора файла");
    Trace("FilePath=" + FilePath + "\r\nSprPath=" + SprPath_ + "\r\nKLADRPath=" + KLADRPath_ +
          "\r\nStoragePath=" + StoragePath_ + "\r\nLogPath=" + LogPath_ + "\r\nIniFile=" + IniFile +
          "\r\nXMLLogName=" + RunProtocolPath_);
    HandlerFailure_.clear();
    com::HRESULT hr = Reader_->parseURL(FilePath);
    if (com::FAILED(hr)) {
        // The reader reports only a code; say what stopped it: the handler's own failure, or
        // the reader's fatal error as the error handler received it.
        if (!HandlerFailure_.empty()) throw Error(HandlerFailure_);
        if (SaxErrorHandler_ && SaxErrorHandler_->ErrorSource == 1 &&
            !SaxErrorHandler_->ErrorText.empty())
            throw com::ComError(hr, SaxErrorHandler_->ErrorText);
        com::Check(hr, "SAXXMLReader.parseURL");
    }
    SynLog_->WriteMessage("Конец разбора файла");
    // The file-level record is stored before the status is set, so that a refusal still makes
    // this run fatal and reaches the protocol.
    StoreFileRecord();

    if (Fatal_) Summary_.Status = 1;
    else if (Summary_.AcceptedDocCount == 0) Summary_.Status = 1;
    else if (Summary_.ErrDocCount > 0) Summary_.Status = 2;
    else Summary_.Status = 0;

    if (XMLLog_) {
        XMLLog_->CommonInfo = Summary_;
        XMLLog_->Finish();
    }
}

void TNDFL_Controller::SaxStartSpr(TParseSaxHandler& h) {
    SprNo_ = h.SprNumber;
    SprWorst_ = kNoErrorType;
    SprInfo_.IncomeTotal = 0;
    SprInfo_.NomSpr.clear();
    SprInfo_.DataSpr.clear();
    SprInfo_.Ended = false;
    Summary_.DocCount += 1;
}

void TNDFL_Controller::SaxStartElement(TParseSaxHandler& h) {
    ElemName_ = h.ElementName;
    ElemXPath_ = h.ElementXPath;
    ParentXPath_ = h.ParentXPath;
    if (SameString(ElemName_, "Справка")) {
        SprXPath_ = ElemXPath_;
    } else if (SameString(ElemName_, "НДФЛ2")) {
        CheckRequisite("ИдФайл", h.FileId, "", "");
        CheckRequisite("ВерсФорм", h.FormatVersion, "", "");
        CheckRequisite("ВерсПрог", h.ProgramVersion, "", "");
    } else if (SameString(ElemName_, "СлЧаст")) {
        TErrorInfo info = PrepareError(47);
        info.ErrType = etFatal;
        RegisterError(info);
        throw Error("Формат файла за 2005 не обрабатывается");
    }
}

void TNDFL_Controller::SaxCharacters(TParseSaxHandler& h) { ElemText_ = h.ElementText; }

void TNDFL_Controller::SaxEndElement(TParseSaxHandler&) {
    if (!ElemName_.empty()) {
        if (SameString(ElemName_, "НомСпр")) SprInfo_.NomSpr = ElemText_;
        else if (SameString(ElemName_, "ДатаСпр")) SprInfo_.DataSpr = ElemText_;
        CheckRequisite(ElemName_, ElemText_, "", "");
    }
    ElemName_.clear();
    ElemText_.clear();
    ElemXPath_.clear();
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
        FatalError(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what());
    }
}

void TNDFL_Controller::SaxEndAddress(TParseSaxHandler&) {
    try {
        CheckAddress();
    } catch (const std::exception& e) {
        FatalError(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what() + "\r\n" +
                   StorageErrorText());
    }
}

void TNDFL_Controller::EndSprEvent() {
    // FatalError may already have ended this certificate; ending it again would count it twice.
    if (SprInfo_.Ended) return;
    SaxEndSpr();
}

void TNDFL_Controller::SaxEndSpr() {
    SprInfo_.Ended = true;
    bool rejected = SprNo_ > 0 &&
                    (SprWorst_ <= etError || (SprWorst_ == etAddressError && AdrWarningsAsErrors));
    if (rejected) {
        if (CreateStorage) {
            try {
                DeleteSpr();
            } catch (const std::exception& e) {
                FatalError(std::string("Ошибка в модуле Brackwell.DLL:\r\n") + e.what() + "\r\n" +
                           StorageErrorText());
            }
        }
    } else if (!Fatal_) {
        Summary_.AcceptedDocCount += 1;
        Summary_.IncomeSum += VarToMoney(Tables_->GetValue(SprTable_, "СГДСумм"));
        Summary_.TaxCalcSum += VarToMoney(Tables_->GetValue(SprTable_, "НИОблСумм"));
        Summary_.TaxHeldSum += VarToMoney(Tables_->GetValue(SprTable_, "НУОблСумм"));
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
        case etWarning: Summary_.WarnDocCount += 1; break;
        case etAddressError:
            if (AdrWarningsAsErrors) Summary_.ErrDocCount += 1;
            break;
        default: break;
    }
    if (SaxErrorHandler_) SaxErrorHandler_->ClearReported();
    if (OnProgress) OnProgress(*this);
}

void TNDFL_Controller::FillErrorInfo(TErrorInfo& info) {
    TErrorContext context;
    context.SprNo = SprNo_;
    context.NomSpr = SprInfo_.NomSpr;
    context.DataSpr = SprInfo_.DataSpr;
    context.ElemText = ElemText_;
    context.ElemXPath = ElemXPath_;
    context.ParentXPath = ParentXPath_;
    norvane::FillErrorInfo(info, context, *Books_);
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
    if (info.Code == 45 || info.Code == 48) info.Text = h.ErrorText;
    RegisterError(info);
}

void TNDFL_Controller::RegisterError(TErrorInfo info) {
    int8_t type = static_cast<int8_t>(info.ErrType);
    if (type < SprWorst_) SprWorst_ = type;
    // An error before the first certificate begins is fatal for the file.
    if (SprWorst_ <= etError && SprNo_ == 0) SprWorst_ = etFatal;
    if (SprWorst_ == etFatal) Fatal_ = true;
    SynLog_->WriteError(info);
}

bool TNDFL_Controller::CheckRequisite(const std::string& name, const std::string& value,
                                      const std::string& context, const std::string& path) {
    try {
        CheckElement(name, value, context, path);
        return true;
    } catch (const std::exception& e) {
        FatalError(e.what());
        return false;
    }
}

}  // namespace norvane
