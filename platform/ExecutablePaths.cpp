#include "platform/ExecutablePaths.h"

#include "platform/UniqueFd.h"
#include "platform/XdgDirs.h"

#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

ExecutablePaths derivePaths(const std::string& exePath) {
    const auto slash = exePath.rfind('/');
    const auto nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = exePath.rfind('.');
    std::string stem = exePath;
    if (dot != std::string::npos && dot >= nameStart)
        stem.resize(dot);
    ExecutablePaths paths;
    paths.logPath = stem + ".log";
    paths.exeDir = stem.substr(0, nameStart);
    return paths;
}

std::string currentExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            std::string path(buf.data(), static_cast<std::size_t>(n));
            // An executable replaced on disk while it runs (a package upgrade) shows this way;
            // the files belong beside the path it was started from.
            constexpr std::string_view deleted = " (deleted)";
            struct stat st {};
            if (path.ends_with(deleted) && ::lstat(path.c_str(), &st) != 0)
                path.resize(path.size() - deleted.size());
            return path;
        }
        buf.resize(buf.size() * 2);
    }
}

std::string stateDirectory() {
    const std::filesystem::path dir = xdgBaseDirectory("XDG_STATE_HOME", ".local/state") / "tolvar";
    makePrivateDirectories(dir);
    return dir.string() + '/';
}

namespace {

// access() alone is not enough: it says yes to root everywhere, and a directory can refuse new
// files for other reasons (a read-only mount, /proc). So make one.
bool canCreateFilesIn(const std::string& dir) {
    if (dir.empty() || ::access(dir.c_str(), W_OK) != 0)
        return false;
    std::string probe = dir + ".tolvar-probe.XXXXXX";
    UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd)
        return false;
    ::unlink(probe.c_str());
    return true;
}

} // namespace

ProgramPaths programPathsFor(const std::string& exePath) {
    ProgramPaths result;
    result.paths = derivePaths(exePath.empty() ? std::string("tolvar") : exePath);
    if (canCreateFilesIn(result.paths.exeDir))
        return result;
    const std::string& log = result.paths.logPath;
    const auto slash = log.rfind('/');
    const std::string logName = slash == std::string::npos ? log : log.substr(slash + 1);
    result.paths.exeDir = stateDirectory();
    result.paths.logPath = result.paths.exeDir + logName;
    result.relocated = true;
    return result;
}

ProgramPaths programPaths() {
    return programPathsFor(currentExecutablePath());
}

} // namespace platform
