#include "platform/StartAgain.h"

#include "platform/ExecutablePaths.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Nothing this process opened reaches the new one, close-on-exec or not (a database driver's
// socket, say): only standard input, output and error stay.
void closeOnExecAbove2() {
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (*end == '\0' && fd > 2 && fd != own)
            ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
    }
    ::closedir(fds);
}

} // namespace

void startAgain(const std::vector<std::string>& command) {
    if (command.empty()) {
        errno = EINVAL;
        return;
    }
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    closeOnExecAbove2();
    // The program that runs now, even when its file was replaced or renamed meanwhile.
    ::execv("/proc/self/exe", argv.data());
    const std::string path = currentExecutablePath();
    if (!path.empty())
        ::execv(path.c_str(), argv.data());
}

} // namespace platform
