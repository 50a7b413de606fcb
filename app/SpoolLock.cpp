#include "app/SpoolLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

namespace {

std::string folderOf(const std::string& spoolDir) {
    return spoolDir.empty() ? std::string(".") : spoolDir;
}

platform::UniqueFd openFolder(const std::string& dir) {
    return platform::UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

struct flock wholeFile(short type) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    return range;
}

} // namespace

SpoolLock::SpoolLock(const std::string& spoolDir) {
    const std::string dir = folderOf(spoolDir);
    // The folder, not a file in it: nothing is created, and no link can point the lock
    // elsewhere. The lock ends with the process, however it ends.
    m_fd = openFolder(dir);
    if (!m_fd) {
        // No folder to guard: the spool cannot be written there either, and nothing is shared.
        m_held = true;
        return;
    }
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
        // For heldByAProcess: a flock cannot be looked at without trying to take it, which a
        // start at that moment would find taken, but a record lock can. It belongs to this open
        // of the folder, not to the process, so no other open and close of the folder inside
        // Tolvar drops it. Should it fail, --status calls this Tolvar not running; it still
        // guards its folder.
        struct flock shown = wholeFile(F_RDLCK);
        ::fcntl(m_fd.get(), F_OFD_SETLK, &shown);
        return;
    }
    m_heldElsewhere = errno == EWOULDBLOCK;
    if (m_heldElsewhere)
        m_refusal = "Another Tolvar is already running with the spool folder " + dir +
                    "; this one does not start.";
    else
        m_refusal = "Cannot lock the spool folder " + dir + ": " + std::strerror(errno) +
                    "; this Tolvar does not start.";
}

bool SpoolLock::heldByAProcess(const std::string& spoolDir) {
    const platform::UniqueFd fd = openFolder(folderOf(spoolDir));
    if (!fd)
        return false;
    // Asks which lock a write lock would meet; nothing is taken.
    struct flock probe = wholeFile(F_WRLCK);
    return ::fcntl(fd.get(), F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}
