#include "platform/ExecutablePaths.h"

#include "platform/UniqueFd.h"
#include "platform/XdgDirs.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace fs = std::filesystem;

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

std::string executableName(const std::string& exePath) {
    const auto slash = exePath.rfind('/');
    std::string name = slash == std::string::npos ? exePath : exePath.substr(slash + 1);
    if (const auto dot = name.rfind('.'); dot != std::string::npos)
        name.resize(dot);
    // A file name that is all extension (".tolvar") names nothing.
    return name.empty() ? std::string("tolvar") : name;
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

namespace {

bool isWithin(const fs::path& dir, const fs::path& top) {
    auto d = dir.begin();
    for (auto t = top.begin(); t != top.end(); ++t, ++d)
        if (d == dir.end() || *d != *t)
            return false;
    return true;
}

bool isSystemPath(const fs::path& dir) {
    // /var, /srv, /opt and /tmp are left out: build and portable folders live there too.
    static const std::array<fs::path, 13> trees = {
        "/usr", "/bin",  "/sbin", "/lib",  "/lib32", "/lib64", "/libx32",
        "/etc", "/boot", "/dev",  "/proc", "/sys",   "/run",
    };
    if (dir.empty() || !dir.is_absolute() || dir.relative_path().empty())
        return true; // "/" itself, and nothing we could place
    for (const fs::path& top : trees)
        if (isWithin(dir, top))
            return true;
    return false;
}

fs::path withoutTrailingSlash(const std::string& dir) {
    fs::path p = fs::path(dir).lexically_normal();
    return p.has_filename() ? p : p.parent_path();
}

// The deepest part of `dir` that exists: where makePrivateDirectories() would create the rest.
fs::path firstExistingAncestor(fs::path dir) {
    std::error_code ec;
    while (dir.has_relative_path() && !fs::exists(dir, ec))
        dir = dir.parent_path();
    return dir;
}

} // namespace

bool isSystemFolder(const std::string& dir) {
    const fs::path lexical = withoutTrailingSlash(dir);
    if (isSystemPath(lexical))
        return true;
    // Through links too: /bin is a link to /usr/bin on a merged /usr, and a folder may link there.
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(lexical, ec);
    return !ec && isSystemPath(real);
}

std::string stateDirectory() {
    const fs::path base = xdgBaseDirectory("XDG_STATE_HOME", ".local/state");
    const fs::path dir = base / "tolvar";
    // Service accounts have homes like "/", /usr/sbin or /nonexistent: nothing of ours is
    // created in a system folder, not even the missing parents.
    if (base.empty() || isSystemFolder(firstExistingAncestor(dir).string()))
        return UNUSABLE_DIRECTORY;
    makePrivateDirectories(dir);
    return dir.string() + '/';
}

namespace {

// access() alone is not enough: it says yes to root everywhere, and a directory can refuse new
// files for other reasons (a read-only mount, /proc). So make one; `bytes` of it also find a
// full disk. Returns 0 or the errno of the refusal.
int refusalToCreateFilesIn(const std::string& dir, std::size_t bytes) {
    if (dir.empty())
        return ENOENT;
    if (::access(dir.c_str(), W_OK) != 0)
        return errno;
    std::string probe = dir + ".tolvar-probe.XXXXXX";
    UniqueFd fd(::mkostemp(probe.data(), O_CLOEXEC));
    if (!fd)
        return errno;
    int refusal = 0;
    if (bytes > 0) {
        const std::string some(bytes, '\n');
        const ssize_t n = ::write(fd.get(), some.data(), some.size());
        if (n < 0)
            refusal = errno;
        else if (static_cast<std::size_t>(n) != some.size())
            refusal = ENOSPC;
    }
    ::unlink(probe.c_str());
    return refusal;
}

// An installed program's tree: <prefix>/bin/tolvar beside <prefix>/share/tolvar/.
bool isInstalledLayout(const std::string& exeDir) {
    const fs::path bin = withoutTrailingSlash(exeDir);
    if (bin.filename() != "bin")
        return false;
    std::error_code ec;
    return fs::is_directory(bin.parent_path() / "share" / "tolvar", ec);
}

} // namespace

ProgramPaths programPathsFor(const std::string& exePath) {
    ProgramPaths result;
    result.paths = derivePaths(exePath.empty() ? std::string("tolvar") : exePath);
    const std::string& beside = result.paths.exeDir;
    // In this order: the write probe itself must not touch a system folder.
    if (!isSystemFolder(beside) && !isInstalledLayout(beside) &&
        refusalToCreateFilesIn(beside, 0) == 0)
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

std::optional<std::string> spoolFolderProblem(const std::string& spoolDir) {
    const std::string cost = "; captured lines are kept in memory only, and those not yet loaded "
                             "are lost when Tolvar stops. ";
    if (spoolDir == UNUSABLE_DIRECTORY)
        return "No folder can hold the spool files: this user has no home folder of its own and "
               "no usable XDG_STATE_HOME" +
               cost + "Set XDG_STATE_HOME to a folder this user can write and restart Tolvar.";
    const int refusal = refusalToCreateFilesIn(spoolDir, 512);
    if (refusal == 0)
        return std::nullopt;
    return "No folder can hold the spool files: " + spoolDir + " does not take new files (" +
           std::strerror(refusal) + ")" + cost +
           "Free space there or make it writable for this user (or set XDG_STATE_HOME to a "
           "folder that is) and restart Tolvar.";
}

} // namespace platform
