/*
 * Looks up strings by id, consulting a table of overrides before the built-in texts.
 */
#include "resources/Strings.h"

#include <map>

namespace {

std::map<int, std::string>& overrides() {
    static std::map<int, std::string> table;
    return table;
}

} // namespace

std::string loadString(int id) {
    // Presence decides, not content: an override with an empty text still hides the built-in
    // string.
    if (auto it = overrides().find(id); it != overrides().end())
        return it->second;
    switch (id) {
    case IDS_ABOUTBOX:
        return "&About Tolvar...";
    case IDP_SOCKETS_INIT_FAILED:
        return "Windows sockets initialization failed.";
    default:
        return {};
    }
}

void overrideString(int id, std::optional<std::string> text) {
    if (text)
        overrides()[id] = std::move(*text);
    else
        overrides().erase(id);
}
