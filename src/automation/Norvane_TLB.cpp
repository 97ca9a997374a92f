// The type library "Norvane" 1.0 as static tables (see Norvane_TLB.h).
#include "automation/Norvane_TLB.h"

namespace norvane {

const com::GUID LIBID_Norvane = {
    0x81C39360, 0xE4DD, 0x49FD, {0xAD, 0x5E, 0x56, 0xB7, 0x4D, 0xE9, 0x0E, 0x7D}};
const com::IID IID_ITNorvane = {
    0x0BC0FA79, 0x98B9, 0x440D, {0xAD, 0x25, 0x34, 0x44, 0x39, 0xC6, 0x06, 0xC2}};
const com::IID DIID_ITNorvaneEvents = {
    0x186E1D5A, 0x814D, 0x4D5B, {0xBD, 0x69, 0xBC, 0x8E, 0x08, 0x9E, 0xD0, 0x2D}};
const com::CLSID CLSID_TNorvane = {
    0xCBA840E2, 0xCE55, 0x4EF8, {0xA6, 0x73, 0x76, 0x5F, 0x15, 0xB3, 0x46, 0x09}};

namespace {

using namespace com;
using com::tlb::Func;

constexpr USHORT kOutRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

// In vtable order; the slot numbers count IUnknown's and IDispatch's seven first.
const Func kITNorvaneFuncs[] = {
    {"Filepath", 201, INVOKE_PROPERTYGET, 7, VT_BSTR, kOutRetval, "Value", {}},
    {"Filepath", 201, INVOKE_PROPERTYPUT, 8, VT_BSTR, PARAMFLAG_FIN, "Value", {}},
    {"KLADRPath", 203, INVOKE_PROPERTYGET, 9, VT_BSTR, kOutRetval, "Value", {}},
    {"KLADRPath", 203, INVOKE_PROPERTYPUT, 10, VT_BSTR, PARAMFLAG_FIN, "Value", {}},
    {"StoragePath", 204, INVOKE_PROPERTYGET, 11, VT_BSTR, kOutRetval, "Value", {}},
    {"StoragePath", 204, INVOKE_PROPERTYPUT, 12, VT_BSTR, PARAMFLAG_FIN, "Value", {}},
    {"IniFile", 205, INVOKE_PROPERTYGET, 13, VT_BSTR, kOutRetval, "Value", {}},
    {"IniFile", 205, INVOKE_PROPERTYPUT, 14, VT_BSTR, PARAMFLAG_FIN, "Value", {}},
    {"ParseFile", 206, INVOKE_FUNC, 15, VT_BOOL, kOutRetval, "Value", {}},
    {"AddSchema", 202, INVOKE_FUNC, 16, VT_BSTR, PARAMFLAG_FIN, "SchemaURL", {}},
    {"CreateStorage", 207, INVOKE_PROPERTYGET, 17, VT_BOOL, kOutRetval, "Value",
     "Флаг создания хранилища"},
    {"CreateStorage", 207, INVOKE_PROPERTYPUT, 18, VT_BOOL, PARAMFLAG_FIN, "Value",
     "Флаг создания хранилища"},
    {"CreateXMLLog", 208, INVOKE_PROPERTYGET, 19, VT_BOOL, kOutRetval, "Value",
     "Флаг создания XML протокола"},
    {"CreateXMLLog", 208, INVOKE_PROPERTYPUT, 20, VT_BOOL, PARAMFLAG_FIN, "Value",
     "Флаг создания XML протокола"},
    {"LogPath", 209, INVOKE_PROPERTYGET, 21, VT_BSTR, kOutRetval, "Value",
     "Путь создания XML протокола"},
    {"LogPath", 209, INVOKE_PROPERTYPUT, 22, VT_BSTR, PARAMFLAG_FIN, "Value",
     "Путь создания XML протокола"},
    {"CreateSprIndex", 210, INVOKE_FUNC, 23, VT_BOOL, kOutRetval, "Value", {}},
    {"SprPath", 211, INVOKE_PROPERTYGET, 24, VT_BSTR, kOutRetval, "Value",
     "Путь доступа к справочникам"},
    {"SprPath", 211, INVOKE_PROPERTYPUT, 25, VT_BSTR, PARAMFLAG_FIN, "Value",
     "Путь доступа к справочникам"},
    {"XMLLogName", 212, INVOKE_PROPERTYGET, 26, VT_BSTR, kOutRetval, "Value", "Имя протокола"},
    {"XMLLogName", 212, INVOKE_PROPERTYPUT, 27, VT_BSTR, PARAMFLAG_FIN, "Value", "Имя протокола"},
    {"CreateKLADRIndex", 213, INVOKE_FUNC, 28, VT_BOOL, kOutRetval, "Value", {}},
    {"CheckOnlyIFNS", 214, INVOKE_PROPERTYGET, 29, VT_BOOL, kOutRetval, "Value",
     "Флаг проверки по адресу только ИФНС"},
    {"CheckOnlyIFNS", 214, INVOKE_PROPERTYPUT, 30, VT_BOOL, PARAMFLAG_FIN, "Value",
     "Флаг проверки по адресу только ИФНС"},
    {"ShowProcess", 215, INVOKE_PROPERTYGET, 31, VT_BOOL, kOutRetval, "Value", {}},
    {"ShowProcess", 215, INVOKE_PROPERTYPUT, 32, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"ShowCount", 216, INVOKE_PROPERTYGET, 33, VT_I4, kOutRetval, "Value", {}},
    {"ShowCount", 216, INVOKE_PROPERTYPUT, 34, VT_I4, PARAMFLAG_FIN, "Value", {}},
    {"AutoModiAdr", 217, INVOKE_PROPERTYGET, 35, VT_BOOL, kOutRetval, "Value", {}},
    {"AutoModiAdr", 217, INVOKE_PROPERTYPUT, 36, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"AdrWarningsAsErrors", 218, INVOKE_PROPERTYGET, 37, VT_BOOL, kOutRetval, "Value", {}},
    {"AdrWarningsAsErrors", 218, INVOKE_PROPERTYPUT, 38, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"KladrShowProcess", 219, INVOKE_PROPERTYGET, 39, VT_BOOL, kOutRetval, "Value", {}},
    {"KladrShowProcess", 219, INVOKE_PROPERTYPUT, 40, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"KladrProcessName", 220, INVOKE_PROPERTYGET, 41, VT_BSTR, kOutRetval, "Value", {}},
    {"KladrProcessName", 220, INVOKE_PROPERTYPUT, 42, VT_BSTR, PARAMFLAG_FIN, "Value", {}},
    {"KladrIndexOption", 221, INVOKE_PROPERTYGET, 43, VT_UI2, kOutRetval, "Value", {}},
    {"KladrIndexOption", 221, INVOKE_PROPERTYPUT, 44, VT_UI2, PARAMFLAG_FIN, "Value", {}},
    {"ConvertKLADR2Ansi", 222, INVOKE_FUNC, 45, VT_BOOL, kOutRetval, "Value", {}},
    {"SPDULIndexAlwaysCreate", 223, INVOKE_PROPERTYGET, 46, VT_BOOL, kOutRetval, "Value", {}},
    {"SPDULIndexAlwaysCreate", 223, INVOKE_PROPERTYPUT, 47, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"AutoConvertKladr", 224, INVOKE_PROPERTYGET, 48, VT_BOOL, kOutRetval, "Value", {}},
    {"AutoConvertKladr", 224, INVOKE_PROPERTYPUT, 49, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"AutoIndexKladr", 225, INVOKE_PROPERTYGET, 50, VT_BOOL, kOutRetval, "Value", {}},
    {"AutoIndexKladr", 225, INVOKE_PROPERTYPUT, 51, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
    {"AcceptDeletedAdrAsCorrect", 226, INVOKE_PROPERTYGET, 52, VT_BOOL, kOutRetval, "Value", {}},
    {"AcceptDeletedAdrAsCorrect", 226, INVOKE_PROPERTYPUT, 53, VT_BOOL, PARAMFLAG_FIN, "Value", {}},
};

const com::tlb::ImplType kTNorvaneImpls[] = {
    {&IID_ITNorvane, IMPLTYPEFLAG_FDEFAULT},
    {&DIID_ITNorvaneEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
};

const com::tlb::Type kTypes[] = {
    {"ITNorvane",
     "Dispatch interface for TNorvane Object",
     IID_ITNorvane,
     TKIND_DISPATCH,
     TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
     kITNorvaneFuncs,
     {}},
    {"ITNorvaneEvents",
     "Events interface for TNorvane Object",
     DIID_ITNorvaneEvents,
     TKIND_DISPATCH,
     0,
     {},
     {}},
    {"TNorvane",
     "TNorvane Object",
     CLSID_TNorvane,
     TKIND_COCLASS,
     TYPEFLAG_FCANCREATE,
     {},
     kTNorvaneImpls},
};

const com::tlb::Library kLibrary = {"Norvane", "Norvane Library", LIBID_Norvane, 1, 0, kTypes};

}  // namespace

const com::tlb::Library& NorvaneTypeLibrary() { return kLibrary; }
const com::tlb::Type& TNorvaneCoclass() { return kTypes[2]; }

}  // namespace norvane
