/*
 * Builds the known-hosts path from HOME, or from the user's passwd entry when HOME is unset or
 * empty.
 */
#include "router/SshLogin.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

std::string defaultUserKnownHostsFile() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        const passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || !*home)
        return {};
    return std::string(home) + "/.ssh/known_hosts";
}
