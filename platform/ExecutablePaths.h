#pragma once
// The log file path and the executable's directory, derived from the running executable, and the
// state directory used instead when the files cannot or must not live beside the executable.

#include <optional>
#include <string>

namespace platform {

struct ExecutablePaths {
    std::string logPath; // the executable without its extension, plus ".log"
    std::string exeDir;  // up to and including the last '/'
};

// From a full executable path, by the extension rule (a dot in a directory name is no extension).
ExecutablePaths derivePaths(const std::string& exePath);

// The executable's file name without its extension, by the same rule: what the log file and the
// settings store are named after. "tolvar" when the path is empty.
std::string executableName(const std::string& exePath);

// The running executable, from /proc/self/exe.
std::string currentExecutablePath();

// $XDG_STATE_HOME/tolvar/ (default ~/.local/state/tolvar/), created 0700; ends with '/'. When
// there is neither, or it would be created in a system folder (service accounts have homes like
// "/" or /nonexistent), it is UNUSABLE_DIRECTORY, in which nothing can ever be created.
std::string stateDirectory();
inline constexpr const char* UNUSABLE_DIRECTORY = "/dev/null/";

// A folder of the operating system (/usr and everything below it, /bin, /etc, /proc, ...), into
// which the program never writes, whatever its permissions say.
bool isSystemFolder(const std::string& dir);

// The paths of the running program. Beside the executable for a build or portable folder; in
// stateDirectory(), with the same file names, for an installed program (its executable in a
// prefix's bin/ with the prefix's share/tolvar/ beside it), for one in a system folder, and when
// the executable's directory does not take new files. `relocated` tells which.
struct ProgramPaths {
    ExecutablePaths paths;
    bool relocated = false;
};
ProgramPaths programPaths();
// The same for an executable at `exePath`.
ProgramPaths programPathsFor(const std::string& exePath);

// When no spool file can be created in `spoolDir` (ends with '/'): one sentence for the log that
// says so, what it costs and what to do. Nothing when the folder takes files.
std::optional<std::string> spoolFolderProblem(const std::string& spoolDir);

} // namespace platform
