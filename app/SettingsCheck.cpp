/*
 * Prints a report on one settings store, from its path and load problem to the values the dialog
 * would refuse, and turns the findings into an exit status.
 */
#include "app/SettingsCheck.h"

#include "app/Instance.h"
#include "app/SettingsWarnings.h"
#include "platform/SettingsStore.h"

#include <string>

int checkSettings(const SettingsPlace& place, std::FILE* out) {
    // Opened here just to ask for its problem. The warnings further down come from the
    // process-wide store, so the report describes a single file only when that store uses the same
    // path.
    const platform::SettingsStore store(place.path);
    std::error_code ec;
    const bool there = std::filesystem::symlink_status(place.path, ec).type() !=
                       std::filesystem::file_type::not_found;
    std::fprintf(out, "Settings store: %s%s\n", place.path.c_str(),
                 there ? "" : " (not there: every setting has its default)");
    if (place.note)
        std::fprintf(out, "%s\n", place.note->c_str());
    const std::optional<std::string> problem = store.problem();
    if (problem)
        std::fprintf(out, "%s\n", problem->c_str());
    // Read through the process-wide store, as the collector reads it.
    const std::vector<std::string> warnings = settings::warnings();
    for (const std::string& warning : warnings)
        std::fprintf(out, "%s\n", warning.c_str());
    if (warnings.empty())
        std::fprintf(out, "No values the Properties dialog would refuse\n");
    else
        std::fprintf(out, "%zu value%s the Properties dialog would refuse\n", warnings.size(),
                     warnings.size() == 1 ? "" : "s");
    // A missing store or a fallback note is printed but does not by itself make the result 1.
    return problem || !warnings.empty() ? 1 : 0;
}
