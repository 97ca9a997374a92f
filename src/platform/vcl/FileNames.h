// Finding files by name whatever the letter case of the name on disk: the folders this
// system reads come from machines whose file names ignore case (DOXVICH.DBF finds doxvich.dbf).
//
// Names are UTF-8. Two names match when they are equal after folding Latin A-Z and Cyrillic
// letters (А-Я, Ё and the other letters of U+0400-U+042F) to lower case; nothing else is folded.
// When several entries match, the exactly spelt one wins, else the first in byte order.
// Nothing here throws.
#pragma once

#include <string>
#include <string_view>

namespace vcl {

// True when two file names match as described above.
bool SameFileName(std::string_view a, std::string_view b);

// The path of the entry of folder `dir` whose name matches `name` ("" = the current folder);
// "" when there is none. The result is `dir` (with a "/" added when missing) + the name on disk.
std::string FindFileNoCase(std::string_view dir, std::string_view name);

// The real path of `path`: the path itself when it exists; otherwise every component that does
// not exist as written is looked up by FindFileNoCase in the folder before it. "" when a
// component cannot be found. A trailing "/" is kept.
std::string ResolvePathNoCase(std::string_view path);

// True when `path` names an existing regular file, found whatever the letter case.
bool FileExistsNoCase(std::string_view path);
// True when `path` names an existing folder, found whatever the letter case.
bool DirectoryExistsNoCase(std::string_view path);

}  // namespace vcl
