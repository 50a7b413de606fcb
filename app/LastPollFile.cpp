#include "app/LastPollFile.h"

#include "app/HistoryView.h"
#include "platform/OwnFile.h"
#include "platform/VisibleText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tabs are the view's columns; everything else the router sent shows as it is or escaped.
std::string shownEntry(const std::string& entry) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = entry.find('\t', from)) != std::string::npos; from = tab + 1)
        out += platform::visibleText(std::string_view(entry).substr(from, tab - from)) + '\t';
    return out + platform::visibleText(std::string_view(entry).substr(from));
}

bool writeAll(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

LastPollFile::LastPollFile(const std::string& spoolDir) : m_path(spoolDir + "LastPoll.txt") {}

bool LastPollFile::write(const std::string& history, std::string& why) {
    why.clear();
    // Said once until a write works again: a full disk would say it at every poll.
    const auto fail = [&](std::string reason) {
        if (!m_failureSaid)
            why = std::move(reason);
        m_failureSaid = true;
        return false;
    };
    platform::OwnFile file = platform::openOwnFile(m_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!file.fd)
        return fail(!file.refusal.empty()
                        ? file.refusal
                        : "Cannot write " + m_path + ": " + std::strerror(file.error));
    // A file left by an earlier run with another mode: the router's output is ours to keep.
    ::fchmod(file.fd.get(), 0600);
    // Bounded as the history is: HISTORY_PIECES pieces of at most PIECE_LIMIT bytes.
    std::string text;
    for (const std::string& entry : historyEntries(history))
        text += shownEntry(entry) + "\r\n";
    if (!writeAll(file.fd.get(), text) || !file.fd.close())
        return fail("Cannot write " + m_path + ": " + std::strerror(errno));
    m_failureSaid = false;
    return true;
}
