// What the norvane command needs around the automation object: where its libraries and data
// are, registration of the servers, creation of the object, and the type information read
// through IDispatch. The command drives the object only through its dispatch interface.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/com/Dispatch.h"

namespace nvcli {

inline constexpr const char* kProgId = "Norvane.TNorvane";

// A server library the command registers, and a ProgID that shows whether it is registered.
struct ServerLibrary {
    std::string file;    // e.g. "libnorvane.so"
    std::string progId;  // e.g. "Norvane.TNorvane"
};
const std::vector<ServerLibrary>& ServerLibraries();

// <exe>/../lib/ (with a trailing "/").
std::string LibDir();
// The bundled data: <exe>/../data/ or an installed <exe>/../share/norvane/; "" when neither
// exists.
std::string DataDir();

// Calls DllRegisterServer or DllUnregisterServer of the library; the error text is filled on
// failure.
bool CallServerExport(const std::string& libraryPath, const char* exportName, std::string& error);

// Makes the class registry name the server libraries of LibDir() for this process:
//   - a class with nothing registered is registered in the registry file (a first run);
//   - when the registry names another file for a class (another build tree, or a library since
//     removed), the registry is left as it is and every library of LibDir() is registered in
//     this process only (com::registry::KeepChangesInProcess), with a warning in `notes`.
// Only `norvane register` writes over another registration. Notes what it did in `notes`.
void EnsureRegistered(std::vector<std::string>& notes);

// One member of the interface as the type information describes it.
struct MemberInfo {
    com::DISPID id = 0;
    std::string name;
    bool get = false, put = false, method = false;
    com::VARTYPE type = com::VT_EMPTY;  // the parameter's type
    std::string help;
};

struct TypeInfoSummary {
    std::string interfaceName, interfaceDoc;
    com::IID iid{};
    std::string libName, libHelp;
    com::GUID libid{};
    unsigned libMajor = 0, libMinor = 0;
    std::string eventsName, eventsDoc;
    std::optional<com::IID> eventsIid;
    std::vector<MemberInfo> members;  // in vtable order
};

// Reads the object's type information (IDispatch::GetTypeInfo and its library).
TypeInfoSummary ReadTypeInfo(const com::LateBound& object);

// The property `name` (any letter case) of the summary, or nullptr.
const MemberInfo* FindMember(const TypeInfoSummary& info, const std::string& name);

}  // namespace nvcli
