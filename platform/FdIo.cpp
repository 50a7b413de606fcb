/*
 * Reads a descriptor to its end and writes a whole buffer to it, retrying calls that a signal
 * interrupts and carrying on after partial transfers.
 */
#include "platform/FdIo.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<std::string> readAll(int fd) {
    std::string data;
    struct stat st {};
    // The size of a regular file is only a hint that saves regrowing; the loop still reads until
    // read() returns 0.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            data.append(buf, static_cast<std::size_t>(n));
        else if (n == 0)
            return data;
        else if (errno != EINTR)
            return std::nullopt;
    }
}

std::size_t writeAll(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else {
            // A zero-byte write sets no errno, so the caller gets EIO instead of a stale value.
            if (n == 0)
                errno = EIO;
            break;
        }
    }
    return done;
}

} // namespace platform
