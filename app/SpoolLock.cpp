#include "app/SpoolLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>

SpoolLock::SpoolLock(const std::string& spoolDir) {
    const std::string dir = spoolDir.empty() ? std::string(".") : spoolDir;
    // The folder, not a file in it: nothing is created, and no link can point the lock
    // elsewhere. The lock ends with the process, however it ends.
    m_fd.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!m_fd) {
        // No folder to guard: the spool cannot be written there either, and nothing is shared.
        m_held = true;
        return;
    }
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0) {
        m_held = true;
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
