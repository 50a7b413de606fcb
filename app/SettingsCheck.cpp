#include "app/SettingsCheck.h"

#include "app/Instance.h"
#include "platform/SettingsStore.h"

#include <string>
#include <vector>

int checkSettings(const SettingsPlace& place, std::FILE* out) {
    const platform::SettingsStore store(place.path);
    std::error_code ec;
    const bool there = std::filesystem::symlink_status(place.path, ec).type() !=
                       std::filesystem::file_type::not_found;
    std::fprintf(out, "Settings store: %s%s\n", place.path.c_str(),
                 there ? "" : " (not there: every setting has its default)");
    if (place.note)
        std::fprintf(out, "%s\n", place.note->c_str());
    std::vector<std::string> problems;
    if (const std::optional<std::string> problem = store.problem())
        problems.push_back(*problem);
    for (const std::string& problem : problems)
        std::fprintf(out, "%s\n", problem.c_str());
    std::fprintf(out, problems.empty() ? "No problems found\n" : "%zu problem(s) found\n",
                 problems.size());
    return problems.empty() ? 0 : 1;
}
