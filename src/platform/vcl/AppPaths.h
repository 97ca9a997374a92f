// Where the program is and where it may write: the host executable's folder, the user's state
// folder, and the folder for the text log (Norvane.log) and the diagnostic files.
//
// Every folder returned ends in "/". Nothing here throws.
#pragma once

#include <string>

namespace vcl {

// The full path of the running executable (/proc/self/exe resolved); "" when it cannot be read.
std::string ExecutablePath();
// Its folder, with a trailing "/"; "./" when the executable's path cannot be read.
std::string ExecutableDir();

// The user's state folder: $XDG_STATE_HOME/norvane/ when XDG_STATE_HOME is set to an absolute
// path, else $HOME/.local/state/norvane/ (the home folder from the password database when HOME
// is unset); "./" when no home folder is known at all. Not created here.
std::string StateDir();

// The folder where Norvane.log and the diagnostics go: the override when one is set, else the
// executable's folder when the process may write into it and it is not an installed tree's
// (a folder beside ../share/norvane), else the state folder, created (with its parents) when
// missing.
std::string LogDir();

// Puts a fixed log folder in place for the whole process (a trailing "/" is added when
// missing); an empty text removes the override. For hosts and tests that keep their logs apart.
void SetLogDirOverride(const std::string& dir);

}  // namespace vcl
