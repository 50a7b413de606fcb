/*
 * Works out which settings store, folder and log file a run uses, from the executable's path and
 * an optional instance name. settingsPlaceFor() picks the store alone, and instancePlaceFor()
 * builds on its answer, so both agree on it. instanceNameRefusal() is a separate check that the
 * other functions here do not call: they would resolve a refused name like any other.
 */
#include "app/Instance.h"

#include "platform/SettingsStore.h"
#include "platform/XdgDirs.h"

namespace {

constexpr const char* UNNAMED = "default";
constexpr const char* INSTALLED_NAME = "tolvar";

// Anything there counts, a link or a folder too: a store that cannot be read is said so at start
// rather than passed over for another one.
bool isThere(const std::filesystem::path& path) {
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(path, ec).type();
    return type != std::filesystem::file_type::not_found &&
           type != std::filesystem::file_type::none;
}

// Not the negation of isThere(): a lookup that fails for another reason, such as a folder that may
// not be searched, gives file_type::none, and both return false. settingsPlaceFor() then stays
// with the executable's own store.
bool isMissing(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() ==
           std::filesystem::file_type::not_found;
}

} // namespace

InstancePlace instancePlace(const std::optional<std::string>& name, bool create) {
    return instancePlaceFor(platform::currentExecutablePath(), name, create);
}

SettingsPlace settingsPlaceFor(const std::string& exePath, const std::optional<std::string>& name) {
    SettingsPlace place;
    if (name) {
        place.path = platform::SettingsStore::pathFor(*name);
        return place;
    }
    // Named after the executable, as the log file is. A renamed copy that has no store of its
    // own yet goes on with the one it was set up with.
    const std::string own = platform::executableName(exePath);
    place.path = platform::SettingsStore::pathFor(own);
    const std::filesystem::path installed = platform::SettingsStore::defaultPath();
    // A copy run as tolvar2 falls back only while its own store is missing and the installed one
    // is there. With neither present it keeps its own path and there is no note.
    if (own != INSTALLED_NAME && isMissing(place.path) && isThere(installed)) {
        place.note = "There is no settings store " + place.path.string() +
                     ": the settings are read from " + installed.string();
        // Replaced only after the note is built, since the note quotes the path that was missing.
        place.path = installed;
    }
    return place;
}

InstancePlace instancePlaceFor(const std::string& exePath, const std::optional<std::string>& name,
                               bool create) {
    InstancePlace place;
    SettingsPlace settings = settingsPlaceFor(exePath, name);
    place.settingsPath = std::move(settings.path);
    place.settingsNote = std::move(settings.note);
    // The spool and log paths follow the executable even when the settings fell back to the
    // installed store; `create` plays no part here.
    if (!name) {
        place.paths = platform::programPathsFor(exePath);
        place.title = "Tolvar";
        place.instance = UNNAMED;
        return place;
    }
    const std::filesystem::path dir = std::filesystem::path(platform::stateDirectory()) / *name;
    if (create)
        platform::makePrivateDirectories(dir);
    // For a named instance exeDir is its state folder, not where the executable lies. The slash at
    // the end is needed because file names are appended to it directly, as in the next line.
    place.paths.paths.exeDir = dir.string() + '/';
    place.paths.paths.logPath = place.paths.paths.exeDir + "tolvar.log";
    place.paths.relocated = true;
    place.title = "Tolvar " + *name;
    place.instance = *name;
    return place;
}

std::optional<std::string> instanceNameRefusal(const std::string& name,
                                               const std::string& exePath) {
    if (name == UNNAMED)
        return "instance name \"" + name +
               "\" is the status report's name for the instance run without --instance";
    // The two differ for a renamed copy: run as tolvar2, it refuses both "tolvar" and "tolvar2".
    // The comparison is exact, so case matters.
    for (const std::string& taken :
         {std::string(INSTALLED_NAME), platform::executableName(exePath)})
        if (name == taken)
            return "instance name \"" + name + "\" would share the settings store " + taken +
                   ".ini of the instance run without --instance";
    return std::nullopt;
}
