// Type libraries described by static tables, served through ITypeLib and ITypeInfo.
//
// A server describes its library once (constant tables that live as long as the library is
// loaded); CreateTypeLib wraps the description in ITypeLib/ITypeInfo objects. Late binding of
// a dual interface then goes through the type information alone: ITypeInfo::GetIDsOfNames
// resolves names (Latin letters without regard to case), ITypeInfo::Invoke converts the
// arguments to the declared types and calls the function in the interface's vtable slot.
//
// What is implemented: ITypeLib GetTypeInfoCount, GetTypeInfo, GetTypeInfoType,
// GetTypeInfoOfGuid, GetLibAttr, GetDocumentation, IsName, FindName, ReleaseTLibAttr;
// ITypeInfo GetTypeAttr, GetFuncDesc, GetNames, GetRefTypeOfImplType, GetImplTypeFlags,
// GetIDsOfNames, Invoke, GetDocumentation, GetRefTypeInfo, GetContainingTypeLib and the
// Release* functions. The rest answer E_NOTIMPL.
//
// Limits, on purpose: a function takes at most one parameter, of type BSTR, VARIANT_BOOL,
// long (VT_I4), unsigned short (VT_UI2), short (VT_I2) or double (VT_R8), either an
// in-parameter or an [out, retval] pointer. That is all the interfaces of this system need.
// The vtable call relies on the platform's C++ ABI: a virtual member function is called like a
// plain function whose first argument is the interface pointer (as in every COM binary).
#pragma once

#include <span>
#include <string_view>

#include "platform/com/com.h"

namespace com {
class ServerModule;
}

namespace com::tlb {

struct Func {
    std::string_view name;
    DISPID id;
    INVOKEKIND kind;
    SHORT slot;             // vtable slot (0 is QueryInterface, 7 the first own member)
    VARTYPE vt = VT_EMPTY;  // the parameter's type; VT_EMPTY: no parameter
    USHORT paramFlags = PARAMFLAG_NONE;  // PARAMFLAG_FIN, or PARAMFLAG_FOUT | PARAMFLAG_FRETVAL
    std::string_view paramName = {};
    std::string_view help = {};  // UTF-8
};

struct ImplType {
    const GUID* iid;  // a type of the same library
    int32_t flags;    // IMPLTYPEFLAG_*
};

struct Type {
    std::string_view name;
    std::string_view doc;  // UTF-8
    GUID guid;
    TYPEKIND kind;
    WORD flags;  // TYPEFLAG_*
    std::span<const Func> funcs = {};
    std::span<const ImplType> impls = {};
};

struct Library {
    std::string_view name;
    std::string_view help;
    GUID libid;
    WORD major;
    WORD minor;
    std::span<const Type> types;
};

// A new ITypeLib over `lib` (which must outlive it), with one reference for the caller. While
// the library or any of its type infos is referenced it counts as a live object of `module`
// (when given), so that the server is not unloaded under a host that still reads it.
ITypeLib* CreateTypeLib(const Library& lib, ServerModule* module = nullptr);

// The ITypeInfo of the type with `guid` in a new library object; nullptr when absent.
ITypeInfo* CreateTypeInfo(const Library& lib, const GUID& guid, ServerModule* module = nullptr);

}  // namespace com::tlb
