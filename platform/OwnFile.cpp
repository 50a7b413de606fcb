#include "platform/OwnFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

std::string whyNot(const std::string& path, const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link; left alone";
    if (!S_ISREG(st.st_mode))
        return path + " is not a regular file; left alone";
    if (st.st_uid != ::geteuid())
        return path + " belongs to another user; left alone";
    return {};
}

} // namespace

OwnFile openOwnFile(const std::string& path, int flags, mode_t mode) {
    OwnFile result;
    // Looked at before the open: opening a device can have effects of its own (a tape rewinds).
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        result.refusal = whyNot(path, st);
        if (!result.refusal.empty())
            return result;
    } else if (errno != ENOENT || (flags & O_CREAT) == 0) {
        result.error = errno;
        return result;
    }
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        result.error = errno;
        // Something else took the name between the look and the open: a link (ELOOP), a FIFO
        // without a reader (ENXIO), a directory (EISDIR).
        if (errno == ELOOP || errno == ENXIO || errno == EISDIR)
            result.refusal = path + " is not a regular file; left alone";
        return result;
    }
    result.fd.reset(fd);
    if (::fstat(fd, &st) != 0) {
        result.error = errno;
        result.fd.reset();
        return result;
    }
    if (std::string why = whyNot(path, st); !why.empty()) {
        result.refusal = std::move(why);
        result.fd.reset();
        return result;
    }
    // Regular files never block; the flag only guarded the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return result;
}

std::string whyNotOwnFile(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return whyNot(path, st);
}

} // namespace platform
