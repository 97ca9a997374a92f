// TTNorvane: settings, their hand-over to the controller, the run, and the progress display.
#include "automation/CNorvane.h"

#include <exception>
#include <string>

#include "automation/Server.h"
#include "controller/NDFL_Controller.h"
#include "platform/com/ComError.h"
#include "platform/vcl/MessageBox.h"
#include "platform/vcl/WaitWindow.h"

namespace norvane {

namespace {

// Runs a member body; an escaping error becomes the member's HRESULT and error information.
template <class F>
HRESULT Guard(F&& body) noexcept {
    try {
        body();
        return com::S_OK;
    } catch (...) {
        return com::ReportCurrentException(kNorvaneProgId, IID_ITNorvane);
    }
}

HRESULT GetText(const com::Bstr& field, BSTR* out) {
    if (!out) return com::E_POINTER;
    // An exact copy, embedded NULs included; an empty field gives an empty (not null) BSTR.
    *out = SysAllocStringLen(field.get(), field.length());
    return *out ? com::S_OK : com::E_OUTOFMEMORY;
}

template <class T>
HRESULT GetValue(T field, T* out) {
    if (!out) return com::E_POINTER;
    *out = field;
    return com::S_OK;
}

void Store(com::Bstr& field, BSTR value) {
    field = com::Bstr::Attach(SysAllocStringLen(value, SysStringLen(value)));
}

std::string Utf8(const com::Bstr& b) { return b.utf8(); }
bool On(VARIANT_BOOL v) { return v != com::VARIANT_FALSE; }
VARIANT_BOOL Vb(bool b) { return b ? com::VARIANT_TRUE : com::VARIANT_FALSE; }

}  // namespace

TTNorvane::TTNorvane()
    : ComObject<ITNorvane>(&NorvaneModule(), IID_ITNorvane),
      connectionPoints_(static_cast<ITNorvane*>(this)) {
    typeInfo_ = com::ComPtr<com::ITypeInfo>::Attach(
        com::tlb::CreateTypeInfo(NorvaneTypeLibrary(), IID_ITNorvane, &NorvaneModule()));
    if (!typeInfo_) throw com::ComError(com::E_OUTOFMEMORY, "Нет информации о типе ITNorvane");
    // The events point exists when the library describes the events interface.
    bool hasEvents = false;
    for (const auto& t : NorvaneTypeLibrary().types)
        if (t.guid == DIID_ITNorvaneEvents) hasEvents = true;
    if (hasEvents)
        connectionPoints_.AddSinglePoint(DIID_ITNorvaneEvents,
                                         [this](com::IUnknown* sink) { EventSinkChanged(sink); });

    controller_ = std::make_unique<TNDFL_Controller>(false);
    wait_ = vcl::CreateWaitWindow();

    // Stored only: the address parser keeps its own AutoModiAdr until the host writes it.
    showProcess_ = com::VARIANT_FALSE;
    showCount_ = 1;
    autoModiAdr_ = com::VARIANT_TRUE;
    adrWarningsAsErrors_ = com::VARIANT_FALSE;
    // Through the putters, so that they reach the controller and the address parser.
    com::Check(put_AcceptDeletedAdrAsCorrect(com::VARIANT_TRUE), "AcceptDeletedAdrAsCorrect");
    com::Check(put_SPDULIndexAlwaysCreate(com::VARIANT_FALSE), "SPDULIndexAlwaysCreate");
    com::Check(put_AutoConvertKladr(com::VARIANT_FALSE), "AutoConvertKladr");
    com::Check(put_AutoIndexKladr(com::VARIANT_FALSE), "AutoIndexKladr");
}

TTNorvane::~TTNorvane() {
    // The controller goes first (its teardown logs the end), then the progress window.
    if (controller_) controller_->OnProgress = nullptr;
    controller_.reset();
    wait_.reset();
}

// ---- IUnknown, IDispatch, ISupportErrorInfo
// -------------------------------------------------------

HRESULT TTNorvane::QueryInterface(com::REFIID riid, void** ppv) {
    return ComObject<ITNorvane>::QueryInterface(riid, ppv);
}
com::ULONG TTNorvane::AddRef() { return ComObject<ITNorvane>::AddRef(); }
com::ULONG TTNorvane::Release() { return ComObject<ITNorvane>::Release(); }

com::IUnknown* TTNorvane::QueryExtra(com::REFIID riid) {
    if (riid == com::IID_IConnectionPointContainer) return &connectionPoints_;
    if (riid == com::IID_ISupportErrorInfo) return static_cast<com::ISupportErrorInfo*>(this);
    return nullptr;
}

HRESULT TTNorvane::GetTypeInfoCount(com::UINT* pctinfo) {
    if (!pctinfo) return com::E_POINTER;
    *pctinfo = 1;
    return com::S_OK;
}

HRESULT TTNorvane::GetTypeInfo(com::UINT iTInfo, com::LCID, com::ITypeInfo** ppTInfo) {
    if (!ppTInfo) return com::E_POINTER;
    *ppTInfo = nullptr;
    if (iTInfo != 0) return com::DISP_E_BADINDEX;
    typeInfo_->AddRef();
    *ppTInfo = typeInfo_.get();
    return com::S_OK;
}

HRESULT TTNorvane::GetIDsOfNames(com::REFIID, com::LPOLESTR* rgszNames, com::UINT cNames, com::LCID,
                                 com::DISPID* rgDispId) {
    return typeInfo_->GetIDsOfNames(rgszNames, cNames, rgDispId);
}

HRESULT TTNorvane::Invoke(com::DISPID dispIdMember, com::REFIID, com::LCID, com::WORD wFlags,
                          com::DISPPARAMS* pDispParams, com::VARIANT* pVarResult,
                          com::EXCEPINFO* pExcepInfo, com::UINT* puArgErr) {
    return typeInfo_->Invoke(static_cast<ITNorvane*>(this), dispIdMember, wFlags, pDispParams,
                             pVarResult, pExcepInfo, puArgErr);
}

HRESULT TTNorvane::InterfaceSupportsErrorInfo(com::REFIID riid) {
    return riid == IID_ITNorvane ? com::S_OK : com::S_FALSE;
}

void TTNorvane::EventSinkChanged(com::IUnknown* sink) {
    events_.Reset();
    if (sink) events_ = com::ComPtr<com::IUnknown>(sink).As<com::IDispatch>(com::IID_IDispatch);
}

// ---- Text properties ----------------------------------------------------------------------------

HRESULT TTNorvane::get_Filepath(BSTR* Value) { return GetText(filepath_, Value); }
HRESULT TTNorvane::put_Filepath(BSTR Value) {
    return Guard([&] {
        Store(filepath_, Value);
        controller_->FilePath = Utf8(filepath_);
    });
}

HRESULT TTNorvane::get_KLADRPath(BSTR* Value) { return GetText(kladrPath_, Value); }
HRESULT TTNorvane::put_KLADRPath(BSTR Value) {
    return Guard([&] {
        Store(kladrPath_, Value);
        controller_->SetKLADRPath(Utf8(kladrPath_));
    });
}

HRESULT TTNorvane::get_StoragePath(BSTR* Value) { return GetText(storagePath_, Value); }
HRESULT TTNorvane::put_StoragePath(BSTR Value) {
    return Guard([&] {
        Store(storagePath_, Value);
        controller_->SetStoragePath(Utf8(storagePath_));
    });
}

HRESULT TTNorvane::get_IniFile(BSTR* Value) { return GetText(iniFile_, Value); }
HRESULT TTNorvane::put_IniFile(BSTR Value) {
    return Guard([&] {
        Store(iniFile_, Value);
        controller_->IniFile = Utf8(iniFile_);
    });
}

HRESULT TTNorvane::get_LogPath(BSTR* Value) { return GetText(logPath_, Value); }
HRESULT TTNorvane::put_LogPath(BSTR Value) {
    return Guard([&] {
        Store(logPath_, Value);
        controller_->SetLogPath(Utf8(logPath_));
    });
}

HRESULT TTNorvane::get_SprPath(BSTR* Value) { return GetText(sprPath_, Value); }
HRESULT TTNorvane::put_SprPath(BSTR Value) {
    return Guard([&] {
        Store(sprPath_, Value);
        controller_->SetSprPath(Utf8(sprPath_));
    });
}

HRESULT TTNorvane::get_XMLLogName(BSTR* Value) { return GetText(xmlLogName_, Value); }
HRESULT TTNorvane::put_XMLLogName(BSTR Value) {
    return Guard([&] {
        Store(xmlLogName_, Value);
        controller_->XMLLogName = Utf8(xmlLogName_);
    });
}

HRESULT TTNorvane::get_KladrProcessName(BSTR* Value) { return GetText(kladrProcessName_, Value); }
HRESULT TTNorvane::put_KladrProcessName(BSTR Value) {
    return Guard([&] {
        Store(kladrProcessName_, Value);
        controller_->SetKladrProcessName(Utf8(kladrProcessName_));
    });
}

// ---- Switches and numbers -----------------------------------------------------------------------

HRESULT TTNorvane::get_CreateStorage(VARIANT_BOOL* Value) {
    return GetValue(createStorage_, Value);
}
HRESULT TTNorvane::put_CreateStorage(VARIANT_BOOL Value) {
    return Guard([&] {
        createStorage_ = Value;
        controller_->CreateStorage = On(Value);
    });
}

HRESULT TTNorvane::get_CreateXMLLog(VARIANT_BOOL* Value) { return GetValue(createXMLLog_, Value); }
HRESULT TTNorvane::put_CreateXMLLog(VARIANT_BOOL Value) {
    return Guard([&] {
        createXMLLog_ = Value;
        controller_->CreateXMLLog = On(Value);
    });
}

HRESULT TTNorvane::get_CheckOnlyIFNS(VARIANT_BOOL* Value) {
    return GetValue(checkOnlyIFNS_, Value);
}
HRESULT TTNorvane::put_CheckOnlyIFNS(VARIANT_BOOL Value) {
    return Guard([&] {
        checkOnlyIFNS_ = Value;
        controller_->CheckOnlyIFNS = On(Value);
    });
}

HRESULT TTNorvane::get_ShowProcess(VARIANT_BOOL* Value) { return GetValue(showProcess_, Value); }
HRESULT TTNorvane::put_ShowProcess(VARIANT_BOOL Value) {
    return Guard([&] {
        showProcess_ = Value;
        if (On(Value))
            controller_->OnProgress = [this](TNDFL_Controller& sender) { ShowProgress(sender); };
        else controller_->OnProgress = nullptr;
    });
}

HRESULT TTNorvane::get_ShowCount(LONG* Value) { return GetValue(showCount_, Value); }
HRESULT TTNorvane::put_ShowCount(LONG Value) {
    showCount_ = Value;
    return com::S_OK;
}

HRESULT TTNorvane::get_AutoModiAdr(VARIANT_BOOL* Value) { return GetValue(autoModiAdr_, Value); }
HRESULT TTNorvane::put_AutoModiAdr(VARIANT_BOOL Value) {
    return Guard([&] {
        autoModiAdr_ = Value;
        controller_->SetAdrAutoModi(On(Value));
    });
}

HRESULT TTNorvane::get_AdrWarningsAsErrors(VARIANT_BOOL* Value) {
    return GetValue(adrWarningsAsErrors_, Value);
}
HRESULT TTNorvane::put_AdrWarningsAsErrors(VARIANT_BOOL Value) {
    return Guard([&] {
        adrWarningsAsErrors_ = Value;
        controller_->AdrWarningsAsErrors = On(Value);
    });
}

HRESULT TTNorvane::get_KladrShowProcess(VARIANT_BOOL* Value) {
    return GetValue(kladrShowProcess_, Value);
}
HRESULT TTNorvane::put_KladrShowProcess(VARIANT_BOOL Value) {
    return Guard([&] {
        kladrShowProcess_ = Value;
        controller_->SetKladrShowProcess(On(Value));
    });
}

HRESULT TTNorvane::get_KladrIndexOption(USHORT* Value) {
    return GetValue(kladrIndexOption_, Value);
}
HRESULT TTNorvane::put_KladrIndexOption(USHORT Value) {
    return Guard([&] {
        kladrIndexOption_ = Value;
        controller_->KladrIndexOption = Value;
    });
}

HRESULT TTNorvane::get_SPDULIndexAlwaysCreate(VARIANT_BOOL* Value) {
    return GetValue(spdulIndexAlwaysCreate_, Value);
}
HRESULT TTNorvane::put_SPDULIndexAlwaysCreate(VARIANT_BOOL Value) {
    return Guard([&] {
        spdulIndexAlwaysCreate_ = Value;
        controller_->SPDULIndexAlwaysCreate = On(Value);
    });
}

HRESULT TTNorvane::get_AutoConvertKladr(VARIANT_BOOL* Value) {
    return GetValue(autoConvertKladr_, Value);
}
HRESULT TTNorvane::put_AutoConvertKladr(VARIANT_BOOL Value) {
    return Guard([&] {
        autoConvertKladr_ = Value;
        controller_->AutoConvertKladr = On(Value);
    });
}

HRESULT TTNorvane::get_AutoIndexKladr(VARIANT_BOOL* Value) {
    return GetValue(autoIndexKladr_, Value);
}
HRESULT TTNorvane::put_AutoIndexKladr(VARIANT_BOOL Value) {
    return Guard([&] {
        autoIndexKladr_ = Value;
        controller_->AutoIndexKladr = On(Value);
    });
}

HRESULT TTNorvane::get_AcceptDeletedAdrAsCorrect(VARIANT_BOOL* Value) {
    return GetValue(acceptDeletedAdrAsCorrect_, Value);
}
HRESULT TTNorvane::put_AcceptDeletedAdrAsCorrect(VARIANT_BOOL Value) {
    return Guard([&] {
        acceptDeletedAdrAsCorrect_ = Value;
        controller_->SetUseDeletedAdr(On(Value));
    });
}

// ---- Methods ------------------------------------------------------------------------------------

HRESULT TTNorvane::ParseFile(VARIANT_BOOL* Value) {
    if (!Value) return com::E_POINTER;
    bool ok = false;
    bool escaped = false;
    std::string error;
    try {
        TNDFL_Controller& c = *controller_;
        c.IniFile = Utf8(iniFile_);
        c.FilePath = Utf8(filepath_);
        c.SetKLADRPath(Utf8(kladrPath_));
        c.SetStoragePath(Utf8(storagePath_));
        c.SetLogPath(Utf8(logPath_));
        c.CreateStorage = On(createStorage_);
        c.CreateXMLLog = On(createXMLLog_);
        c.ParseFile();
        ok = !c.Fatal();
    } catch (const std::exception& e) {
        escaped = true;
        error = e.what();
    } catch (...) {
        // Not one of ours: still shown in the message box below, under a text of its own.
        escaped = true;
        error = "Неизвестная ошибка";
    }
    try {
        if (On(showProcess_) && wait_) wait_->Hide();
    } catch (...) {
    }
    if (escaped) {
        ok = false;
        vcl::ShowMessageBox(error, "Ошибка", vcl::MsgIcon::Error, vcl::MsgButtons::Ok);
    }
    *Value = Vb(ok);
    return com::S_OK;
}

HRESULT TTNorvane::AddSchema(BSTR SchemaURL) {
    return Guard([&] { controller_->AddSchema(com::BstrToUtf8(SchemaURL)); });
}

HRESULT TTNorvane::CreateSprIndex(VARIANT_BOOL* Value) {
    if (!Value) return com::E_POINTER;
    return Guard([&] { *Value = Vb(controller_->CreateSprIndex()); });
}

HRESULT TTNorvane::CreateKLADRIndex(VARIANT_BOOL* Value) {
    if (!Value) return com::E_POINTER;
    return Guard([&] { *Value = Vb(controller_->IndexKLADR()); });
}

HRESULT TTNorvane::ConvertKLADR2Ansi(VARIANT_BOOL* Value) {
    if (!Value) return com::E_POINTER;
    return Guard([&] { *Value = Vb(controller_->ConvertKLADR()); });
}

void TTNorvane::ShowProgress(TNDFL_Controller& sender) {
    const long n = sender.Summary().DocCount;
    // A step below 1 would divide by zero or never match; it shows every certificate instead.
    const long step = showCount_ < 1 ? 1 : showCount_;
    if (n % step != 0) return;
    wait_->SetText("Количество обработанных справок: " + std::to_string(n));
    wait_->Show();
}

}  // namespace norvane
