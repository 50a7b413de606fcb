#pragma once
// Where a named instance keeps its things: its own settings store beside the default one, and its
// own folder for spool and log files in the state directory. Without a name, the program's own
// paths as they always were.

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
};

// `create`: the instance's folder is made (0700) when missing; a query of its status makes none.
InstancePlace instancePlace(const std::optional<std::string>& name, bool create = true);
