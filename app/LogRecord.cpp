/*
 * Builds a dated log record and appends it with plain system calls, opening and closing the file
 * for each record so that no descriptor stays open between calls.
 */
#include "app/LogRecord.h"

#include "platform/Clock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::string logRecord(std::time_t when, const std::string& text) {
    return platform::formatLocalTime("%d.%m.%Y %H:%M:%S ", when) + text + "\r\n";
}

bool appendLogRecord(const std::string& logPath, const std::string& record) {
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const char* p = record.data();
    std::size_t left = record.size();
    bool ok = true;
    // write() may take only part of the record, so the loop goes on after the n bytes already
    // written.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0)
        ok = false;
    return ok;
}
