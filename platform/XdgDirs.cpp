/*
 * Looks up the user's base directories, trying the environment first and the password database
 * last, and creates directory chains one component at a time. An empty path is the lookups' only
 * sign of failure.
 */
#include "platform/XdgDirs.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::filesystem::path homeDirectory() {
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return home;
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/')
        return found->pw_dir;
    return {};
}

std::filesystem::path xdgBaseDirectory(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (value && *value == '/')
        return value;
    const std::filesystem::path home = homeDirectory();
    if (home.empty())
        return {};
    return home / homeRelative;
}

bool makePrivateDirectories(const std::filesystem::path& dir) {
    std::filesystem::path prefix;
    // For /a/b the prefixes are /, /a and /a/b; one that is already there gives EEXIST and the
    // walk goes on.
    for (const auto& part : dir) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0) {
            // The umask may have taken owner bits away; we need them, and nobody else gets any.
            ::chmod(prefix.c_str(), 0700);
        } else if (errno != EEXIST) {
            return false;
        }
    }
    // EEXIST also comes back for a plain file, so only this check settles the result.
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace platform
