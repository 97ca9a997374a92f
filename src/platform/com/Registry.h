// The class registry: which in-process server serves a CLSID, which CLSID a ProgID names, and
// where a type library is registered.
//
// Where: $NORVANE_REGISTRY when set and not empty, else $XDG_CONFIG_HOME/norvane/registry, else
// ~/.config/norvane/registry. Tests always point NORVANE_REGISTRY at a file of their own.
//
// Format: UTF-8 text mirroring the Windows class registry, one value per line,
//     <key path>=<value>
// where the key path uses "\" between keys and a value with a name is written as the key path,
// "\", then the name. Lines starting with ";" or "#" and blank lines are ignored. Key paths
// compare without regard to Latin letter case. What a class registration writes:
//     CLSID\{clsid}=<description>
//     CLSID\{clsid}\InprocServer32=<full path of the shared library>
//     CLSID\{clsid}\InprocServer32\ThreadingModel=Apartment
//     CLSID\{clsid}\ProgID=<ProgID>
//     CLSID\{clsid}\TypeLib={libid}
//     CLSID\{clsid}\Version=1.0
//     <ProgID>=<description>
//     <ProgID>\CLSID={clsid}
// and a type library:
//     TypeLib\{libid}\1.0=<help string>
//     TypeLib\{libid}\1.0\0\linux64=<full path of the library that holds it>
//
// Writes hold an advisory lock on "<file>.lock" for the whole read-modify-write and replace the
// file atomically (temporary file in the same folder, then rename), so concurrent registrations
// never lose each other's entries and a reader never sees half a file. Values must not contain
// line breaks (E_INVALIDARG).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/com.h"

namespace com::registry {

// The file in use (resolved from the environment at each call).
std::string Path();

// Why the registry cannot be used, in words for a message, or "" when nothing is known to be
// wrong (a file not made yet is none: the first registration makes it): no path at all; a part
// of the path that is not a folder; a folder, a device or a pipe in the file's place; a file
// that cannot be read; else what the last failed write of this process met. A registration
// never replaces a file it cannot read, nor anything but a plain file.
std::string Problem();
// Path(), then ": " and Problem() when there is one: the registry as a message names it.
std::string Described();

struct ClassEntry {
    CLSID clsid{};
    std::string description;
    std::string server;  // InprocServer32
    std::string threadingModel;
    std::string progId;
    std::string typeLib;  // "{libid}" or ""
    std::string version;
};

// Writes (replacing) the registration of one class and its ProgID key.
HRESULT RegisterClass(const ClassEntry& entry);
// Removes the CLSID key and the ProgID key that points back at it. S_OK also when absent.
HRESULT UnregisterClass(const CLSID& clsid);
std::optional<ClassEntry> FindClass(const CLSID& clsid);
std::optional<CLSID> FindProgID(std::string_view progId);

HRESULT RegisterTypeLib(const GUID& libid, std::string_view version, std::string_view helpString,
                        std::string_view path);
HRESULT UnregisterTypeLib(const GUID& libid, std::string_view version);
// The path registered for the type library, or "" when it is not registered.
std::string FindTypeLib(const GUID& libid, std::string_view version);

// Every value of the registry in force (the file, or the process's copy), key paths as written
// (for tools and tests).
std::map<std::string, std::string> ReadAll();

// From this call on, every registration and removal made in this process changes a private copy
// of the registry (the file as it stands now), and every lookup reads that copy; the file is
// never written again by this process. A host that must use servers of its own without taking
// the class over for everyone else (the registry names another build's library) calls it before
// registering them. It cannot be undone.
void KeepChangesInProcess();
bool ChangesKeptInProcess();

}  // namespace com::registry
