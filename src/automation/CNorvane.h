// TTNorvane: the automation object of the coclass TNorvane, the component's only entry for a
// host.
//
// The object keeps the host's settings exactly as they were put (BSTR, VARIANT_BOOL, long,
// unsigned short) and hands them to its controller as UTF-8 text and booleans (true when not
// zero). One object owns one controller for its whole life and may run ParseFile any number of
// times. Every member reports an escaping error as a failing HRESULT (the error's COM code, else
// E_UNEXPECTED) with error information whose source is "Norvane.TNorvane"; ParseFile alone
// shows such an error in a message box and answers S_OK with Value = false.
// Late binding goes through the type information of the library (Norvane_TLB.h).
// Threads: the object belongs to the thread that created it (apartment model); no locks.
#pragma once

#include <memory>

#include "automation/Norvane_TLB.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ConnectionPoints.h"
#include "platform/com/Dispatch.h"

namespace vcl {
class WaitWindow;
}

namespace norvane {

class TNDFL_Controller;

inline constexpr const char* kNorvaneProgId = "Norvane.TNorvane";

class TTNorvane final : public com::ComObject<ITNorvane>, public com::ISupportErrorInfo {
public:
    // Creates the controller (which creates the companion objects; a failure raises and the
    // object is not created), the progress window, and sets the defaults.
    TTNorvane();

    // IUnknown, for both bases.
    HRESULT QueryInterface(com::REFIID riid, void** ppv) override;
    com::ULONG AddRef() override;
    com::ULONG Release() override;

    // IDispatch through the type information.
    HRESULT GetTypeInfoCount(com::UINT* pctinfo) override;
    HRESULT GetTypeInfo(com::UINT iTInfo, com::LCID lcid, com::ITypeInfo** ppTInfo) override;
    HRESULT GetIDsOfNames(com::REFIID riid, com::LPOLESTR* rgszNames, com::UINT cNames,
                          com::LCID lcid, com::DISPID* rgDispId) override;
    HRESULT Invoke(com::DISPID dispIdMember, com::REFIID riid, com::LCID lcid, com::WORD wFlags,
                   com::DISPPARAMS* pDispParams, com::VARIANT* pVarResult,
                   com::EXCEPINFO* pExcepInfo, com::UINT* puArgErr) override;

    // ISupportErrorInfo
    HRESULT InterfaceSupportsErrorInfo(com::REFIID riid) override;

    // ITNorvane
    HRESULT get_Filepath(BSTR* Value) override;
    HRESULT put_Filepath(BSTR Value) override;
    HRESULT get_KLADRPath(BSTR* Value) override;
    HRESULT put_KLADRPath(BSTR Value) override;
    HRESULT get_StoragePath(BSTR* Value) override;
    HRESULT put_StoragePath(BSTR Value) override;
    HRESULT get_IniFile(BSTR* Value) override;
    HRESULT put_IniFile(BSTR Value) override;
    HRESULT ParseFile(VARIANT_BOOL* Value) override;
    HRESULT AddSchema(BSTR SchemaURL) override;
    HRESULT get_CreateStorage(VARIANT_BOOL* Value) override;
    HRESULT put_CreateStorage(VARIANT_BOOL Value) override;
    HRESULT get_CreateXMLLog(VARIANT_BOOL* Value) override;
    HRESULT put_CreateXMLLog(VARIANT_BOOL Value) override;
    HRESULT get_LogPath(BSTR* Value) override;
    HRESULT put_LogPath(BSTR Value) override;
    HRESULT CreateSprIndex(VARIANT_BOOL* Value) override;
    HRESULT get_SprPath(BSTR* Value) override;
    HRESULT put_SprPath(BSTR Value) override;
    HRESULT get_XMLLogName(BSTR* Value) override;
    HRESULT put_XMLLogName(BSTR Value) override;
    HRESULT CreateKLADRIndex(VARIANT_BOOL* Value) override;
    HRESULT get_CheckOnlyIFNS(VARIANT_BOOL* Value) override;
    HRESULT put_CheckOnlyIFNS(VARIANT_BOOL Value) override;
    HRESULT get_ShowProcess(VARIANT_BOOL* Value) override;
    HRESULT put_ShowProcess(VARIANT_BOOL Value) override;
    HRESULT get_ShowCount(LONG* Value) override;
    HRESULT put_ShowCount(LONG Value) override;
    HRESULT get_AutoModiAdr(VARIANT_BOOL* Value) override;
    HRESULT put_AutoModiAdr(VARIANT_BOOL Value) override;
    HRESULT get_AdrWarningsAsErrors(VARIANT_BOOL* Value) override;
    HRESULT put_AdrWarningsAsErrors(VARIANT_BOOL Value) override;
    HRESULT get_KladrShowProcess(VARIANT_BOOL* Value) override;
    HRESULT put_KladrShowProcess(VARIANT_BOOL Value) override;
    HRESULT get_KladrProcessName(BSTR* Value) override;
    HRESULT put_KladrProcessName(BSTR Value) override;
    HRESULT get_KladrIndexOption(USHORT* Value) override;
    HRESULT put_KladrIndexOption(USHORT Value) override;
    HRESULT ConvertKLADR2Ansi(VARIANT_BOOL* Value) override;
    HRESULT get_SPDULIndexAlwaysCreate(VARIANT_BOOL* Value) override;
    HRESULT put_SPDULIndexAlwaysCreate(VARIANT_BOOL Value) override;
    HRESULT get_AutoConvertKladr(VARIANT_BOOL* Value) override;
    HRESULT put_AutoConvertKladr(VARIANT_BOOL Value) override;
    HRESULT get_AutoIndexKladr(VARIANT_BOOL* Value) override;
    HRESULT put_AutoIndexKladr(VARIANT_BOOL Value) override;
    HRESULT get_AcceptDeletedAdrAsCorrect(VARIANT_BOOL* Value) override;
    HRESULT put_AcceptDeletedAdrAsCorrect(VARIANT_BOOL Value) override;

private:
    ~TTNorvane() override;
    com::IUnknown* QueryExtra(com::REFIID riid) override;

    // Progress handler bound to the controller's OnProgress while ShowProcess is on.
    void ShowProgress(TNDFL_Controller& sender);
    // The events sink changed (connected: the sink; disconnected: nullptr).
    void EventSinkChanged(com::IUnknown* sink);

    com::ComPtr<com::ITypeInfo> typeInfo_;
    com::ConnectionPoints connectionPoints_;
    com::ComPtr<com::IDispatch> events_;  // stored, never called: the object raises no events
    std::unique_ptr<TNDFL_Controller> controller_;

    com::Bstr filepath_;
    com::Bstr kladrPath_;
    com::Bstr storagePath_;
    com::Bstr iniFile_;
    com::Bstr logPath_;
    com::Bstr sprPath_;
    VARIANT_BOOL createStorage_ = com::VARIANT_FALSE;
    VARIANT_BOOL createXMLLog_ = com::VARIANT_FALSE;
    com::Bstr xmlLogName_;
    VARIANT_BOOL checkOnlyIFNS_ = com::VARIANT_FALSE;
    VARIANT_BOOL showProcess_ = com::VARIANT_FALSE;
    LONG showCount_ = 1;
    std::unique_ptr<vcl::WaitWindow> wait_;
    VARIANT_BOOL autoModiAdr_ = com::VARIANT_TRUE;
    VARIANT_BOOL adrWarningsAsErrors_ = com::VARIANT_FALSE;
    VARIANT_BOOL kladrShowProcess_ = com::VARIANT_FALSE;
    com::Bstr kladrProcessName_;
    USHORT kladrIndexOption_ = 0;
    VARIANT_BOOL spdulIndexAlwaysCreate_ = com::VARIANT_FALSE;
    VARIANT_BOOL autoConvertKladr_ = com::VARIANT_FALSE;
    VARIANT_BOOL autoIndexKladr_ = com::VARIANT_FALSE;
    VARIANT_BOOL acceptDeletedAdrAsCorrect_ = com::VARIANT_TRUE;
};

}  // namespace norvane
