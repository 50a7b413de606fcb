#pragma once
// The log file path and the executable's directory, derived from the running executable, and the
// state directory used instead when that directory is not writable.

#include <string>

namespace platform {

struct ExecutablePaths {
    std::string logPath; // the executable without its extension, plus ".log"
    std::string exeDir;  // up to and including the last '/'
};

// From a full executable path, by the extension rule (a dot in a directory name is no extension).
ExecutablePaths derivePaths(const std::string& exePath);

// The running executable, from /proc/self/exe.
std::string currentExecutablePath();

// $XDG_STATE_HOME/tolvar/ (default ~/.local/state/tolvar/), created 0700; ends with '/'.
std::string stateDirectory();

// The paths of the running program: beside the executable when that directory is writable,
// otherwise the same file names in stateDirectory(). `relocated` tells which.
struct ProgramPaths {
    ExecutablePaths paths;
    bool relocated = false;
};
ProgramPaths programPaths();
// The same for an executable at `exePath`.
ProgramPaths programPathsFor(const std::string& exePath);

} // namespace platform
