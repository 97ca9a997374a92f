// The type library "Norvane" 1.0: the identifiers, the dual interface ITNorvane with its
// vtable, the events dispinterface and the coclass, and the library description that the
// server's type information is made from.
//
// A host written from the COM conventions alone sees ITNorvane as: IUnknown's three slots,
// IDispatch's four, then the members below in this order (a property's getter before its
// putter); every function returns an HRESULT, a getter delivers its value through its last
// parameter.
#pragma once

#include "platform/com/TypeInfo.h"
#include "platform/com/com.h"

namespace norvane {

extern const com::GUID LIBID_Norvane;        // {81C39360-E4DD-49FD-AD5E-56B74DE90E7D}
extern const com::IID IID_ITNorvane;         // {0BC0FA79-98B9-440D-AD25-344439C606C2}
extern const com::IID DIID_ITNorvaneEvents;  // {186E1D5A-814D-4D5B-BD69-BC8E089ED02D}
extern const com::CLSID CLSID_TNorvane;      // {CBA840E2-CE55-4EF8-A673-765F15B34609}

using com::BSTR;
using com::HRESULT;
using com::LONG;
using com::USHORT;
using com::VARIANT_BOOL;

class ITNorvane : public com::IDispatch {
public:
    virtual HRESULT get_Filepath(BSTR* Value) = 0;  // 201
    virtual HRESULT put_Filepath(BSTR Value) = 0;
    virtual HRESULT get_KLADRPath(BSTR* Value) = 0;  // 203
    virtual HRESULT put_KLADRPath(BSTR Value) = 0;
    virtual HRESULT get_StoragePath(BSTR* Value) = 0;  // 204
    virtual HRESULT put_StoragePath(BSTR Value) = 0;
    virtual HRESULT get_IniFile(BSTR* Value) = 0;  // 205
    virtual HRESULT put_IniFile(BSTR Value) = 0;
    virtual HRESULT ParseFile(VARIANT_BOOL* Value) = 0;          // 206
    virtual HRESULT AddSchema(BSTR SchemaURL) = 0;               // 202
    virtual HRESULT get_CreateStorage(VARIANT_BOOL* Value) = 0;  // 207
    virtual HRESULT put_CreateStorage(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_CreateXMLLog(VARIANT_BOOL* Value) = 0;  // 208
    virtual HRESULT put_CreateXMLLog(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_LogPath(BSTR* Value) = 0;  // 209
    virtual HRESULT put_LogPath(BSTR Value) = 0;
    virtual HRESULT CreateSprIndex(VARIANT_BOOL* Value) = 0;  // 210
    virtual HRESULT get_SprPath(BSTR* Value) = 0;             // 211
    virtual HRESULT put_SprPath(BSTR Value) = 0;
    virtual HRESULT get_XMLLogName(BSTR* Value) = 0;  // 212
    virtual HRESULT put_XMLLogName(BSTR Value) = 0;
    virtual HRESULT CreateKLADRIndex(VARIANT_BOOL* Value) = 0;   // 213
    virtual HRESULT get_CheckOnlyIFNS(VARIANT_BOOL* Value) = 0;  // 214
    virtual HRESULT put_CheckOnlyIFNS(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_ShowProcess(VARIANT_BOOL* Value) = 0;  // 215
    virtual HRESULT put_ShowProcess(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_ShowCount(LONG* Value) = 0;  // 216
    virtual HRESULT put_ShowCount(LONG Value) = 0;
    virtual HRESULT get_AutoModiAdr(VARIANT_BOOL* Value) = 0;  // 217
    virtual HRESULT put_AutoModiAdr(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_AdrWarningsAsErrors(VARIANT_BOOL* Value) = 0;  // 218
    virtual HRESULT put_AdrWarningsAsErrors(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_KladrShowProcess(VARIANT_BOOL* Value) = 0;  // 219
    virtual HRESULT put_KladrShowProcess(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_KladrProcessName(BSTR* Value) = 0;  // 220
    virtual HRESULT put_KladrProcessName(BSTR Value) = 0;
    virtual HRESULT get_KladrIndexOption(USHORT* Value) = 0;  // 221
    virtual HRESULT put_KladrIndexOption(USHORT Value) = 0;
    virtual HRESULT ConvertKLADR2Ansi(VARIANT_BOOL* Value) = 0;           // 222
    virtual HRESULT get_SPDULIndexAlwaysCreate(VARIANT_BOOL* Value) = 0;  // 223
    virtual HRESULT put_SPDULIndexAlwaysCreate(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_AutoConvertKladr(VARIANT_BOOL* Value) = 0;  // 224
    virtual HRESULT put_AutoConvertKladr(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_AutoIndexKladr(VARIANT_BOOL* Value) = 0;  // 225
    virtual HRESULT put_AutoIndexKladr(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_AcceptDeletedAdrAsCorrect(VARIANT_BOOL* Value) = 0;  // 226
    virtual HRESULT put_AcceptDeletedAdrAsCorrect(VARIANT_BOOL Value) = 0;

protected:
    ~ITNorvane() = default;
};

// The library's description: ITNorvane (dual), ITNorvaneEvents (dispinterface without
// members) and the coclass TNorvane (default ITNorvane, default source ITNorvaneEvents).
const com::tlb::Library& NorvaneTypeLibrary();

// The coclass's entry in the library.
const com::tlb::Type& TNorvaneCoclass();

}  // namespace norvane
