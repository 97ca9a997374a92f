// The classes of the companion library and their fixed class ids. The library serves three
// creatable classes, registered by DllRegisterServer under their ProgIDs.
#pragma once

#include "platform/com/Dispatch.h"

namespace brackwell {

// {A1970A64-030D-486E-B813-C6406E0DF333} Brackwell.StorageManager
inline constexpr com::CLSID kStorageManagerClsid = {
    0xA1970A64, 0x030D, 0x486E, {0xB8, 0x13, 0xC6, 0x40, 0x6E, 0x0D, 0xF3, 0x33}};
// {EC279C5D-09EB-4059-BD9B-990147A09C9E} Brackwell.AdrParser
inline constexpr com::CLSID kAdrParserClsid = {
    0xEC279C5D, 0x09EB, 0x4059, {0xBD, 0x9B, 0x99, 0x01, 0x47, 0xA0, 0x9C, 0x9E}};
// {9DE565D2-4BE9-41EF-AF20-C78F8A78A0A7} Brackwell.BookManager
inline constexpr com::CLSID kBookManagerClsid = {
    0x9DE565D2, 0x4BE9, 0x41EF, {0xAF, 0x20, 0xC7, 0x8F, 0x8A, 0x78, 0xA0, 0xA7}};

inline constexpr const char* kStorageManagerProgId = "Brackwell.StorageManager";
inline constexpr const char* kAdrParserProgId = "Brackwell.AdrParser";
inline constexpr const char* kBookManagerProgId = "Brackwell.BookManager";

// The library's module counter (objects alive, factory locks) for DllCanUnloadNow.
com::ServerModule& Module();

}  // namespace brackwell
