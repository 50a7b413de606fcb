#pragma once
// Where a named instance keeps its things: its own settings store beside the default one, and its
// own folder for spool and log files in the state directory. Without a name, the program's own
// paths as they always were, and a store named after the executable.

#include "platform/ExecutablePaths.h"

#include <filesystem>
#include <optional>
#include <string>

struct InstancePlace {
    platform::ProgramPaths paths;
    std::filesystem::path settingsPath;
    // "Tolvar" or "Tolvar NAME": the window title and the tray tip.
    std::string title;
    // The name the status report gives: the instance's, or "default".
    std::string instance;
    // One line for the log at start when the settings come from a store of another name.
    std::optional<std::string> settingsNote;
};

// The settings store of the instance `name` (none: the unnamed one) run from the executable at
// `exePath`, and the note to log when it is another executable's; nothing is created.
struct SettingsPlace {
    std::filesystem::path path;
    std::optional<std::string> note;
};
SettingsPlace settingsPlaceFor(const std::string& exePath, const std::optional<std::string>& name);

// `create`: the instance's folder is made (0700) when missing; a query of its status makes none.
InstancePlace instancePlace(const std::optional<std::string>& name, bool create = true);
// The same for the executable at `exePath`.
InstancePlace instancePlaceFor(const std::string& exePath, const std::optional<std::string>& name,
                               bool create = true);

// Why `name` cannot be an instance's, run from the executable at `exePath`: it is the name the
// status report gives the unnamed instance, or its store would be the unnamed instance's (that
// of this executable, or an installed Tolvar's, which a renamed copy falls back to). Nothing for
// a name that may be used.
std::optional<std::string> instanceNameRefusal(const std::string& name, const std::string& exePath);
