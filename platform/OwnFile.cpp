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
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) {
        result.error = errno;
        // O_NOFOLLOW reports a link at the last component as ELOOP.
        struct stat st {};
        if (errno == ELOOP && ::lstat(path.c_str(), &st) == 0)
            result.refusal = whyNot(path, st);
        // A FIFO without a writer opened for writing.
        else if (errno == ENXIO)
            result.refusal = path + " is not a regular file; left alone";
        return result;
    }
    result.fd.reset(fd);
    struct stat st {};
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
