/*
 * Picks the paths, title and status name of a run: the program's own without a name, else a set
 * built from the name, which must already have passed isInstanceName.
 */
#include "app/Instance.h"

#include "platform/SettingsStore.h"
#include "platform/XdgDirs.h"

InstancePlace instancePlace(const std::optional<std::string>& name, bool create) {
    InstancePlace place;
    if (!name) {
        place.paths = platform::programPaths();
        place.settingsPath = platform::SettingsStore::defaultPath();
        place.title = "Tolvar";
        place.instance = "default";
        return place;
    }
    const std::filesystem::path dir = std::filesystem::path(platform::stateDirectory()) / *name;
    if (create)
        platform::makePrivateDirectories(dir);
    // The final slash is needed, as file names are appended as plain text: "lab" gives
    // "lab/tolvar.log".
    place.paths.paths.exeDir = dir.string() + '/';
    place.paths.paths.logPath = place.paths.paths.exeDir + "tolvar.log";
    place.paths.relocated = true;
    place.settingsPath = platform::SettingsStore::defaultPath().parent_path() / (*name + ".ini");
    place.title = "Tolvar " + *name;
    place.instance = *name;
    return place;
}
