/*
 * Buffers a simulated router's output, applies the output faults to it, and collects the keys the
 * client types on the same socket. put() rewrites, cuts and counts text before queueing it in
 * m_out; flush() sends the queue and nextKey() hands out keys from m_keys. Both block in
 * waitFor(), which watches the socket together with the stop descriptor and reads input even when
 * the caller wants to write. m_writable, m_inputOpen and m_stopped only ever go from their initial
 * state to the other, so an ended direction never reopens.
 */
#include "tools/simulator/SessionChannel.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {
// Smaller output stays in m_out until this size is reached or something else flushes, such as
// nextKey() before it waits.
constexpr std::size_t FLUSH_THRESHOLD = 16384;
// A router's type-ahead buffer is small; a client that floods it (a pager answered in a loop)
// loses the excess instead of growing the simulator.
constexpr std::size_t TYPE_AHEAD_LIMIT = 4096;
constexpr int CLOSE_LINGER_MILLIS = 2000;
} // namespace

// Only `fd` is closed by this object; `stopFd` is merely polled.
SessionChannel::SessionChannel(int fd, int stopFd, Faults faults)
    : m_fd(fd), m_stopFd(stopFd), m_faults(faults) {}

SessionChannel::~SessionChannel() {
    close();
}

bool SessionChannel::put(std::string_view text) {
    if (!m_writable)
        return false;
    // Before the output is cut into bytes or counted: the line ends are what goes out.
    std::string lfOnly;
    // Only a CR directly before an LF is left out, so "a\r\nb" becomes "a\nb" while a lone CR
    // stays.
    if (m_faults.lfLineEnds && text.find("\r\n") != std::string_view::npos) {
        lfOnly.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
            if (text[i] != '\r' || i + 1 == text.size() || text[i + 1] != '\n')
                lfOnly += text[i];
        // `text` now views lfOnly, which is why that string is declared outside this block.
        text = lfOnly;
    }
    // Each byte goes through put() again as a text of size 1, which fails this test and so ends
    // the recursion; the drop limit is thereby checked per byte.
    if (m_faults.byteIntervalMillis > 0 && text.size() > 1) {
        for (std::size_t i = 0; i < text.size(); ++i)
            if (!put(text.substr(i, 1)))
                return false;
        return true;
    }
    // With a limit of 10 and 8 bytes accepted, a text of 5 would reach 13: 2 more bytes go out and
    // the channel ends. Reaching exactly 10 does not drop yet; the next non-empty text does, with
    // room 0. m_accepted never passes the limit, so the subtraction cannot wrap.
    if (m_faults.dropAfterBytes >= 0 &&
        m_accepted + text.size() > static_cast<uint64_t>(m_faults.dropAfterBytes)) {
        const auto room = static_cast<uint64_t>(m_faults.dropAfterBytes) - m_accepted;
        m_out.append(text.substr(0, room));
        m_accepted += room;
        flush();
        m_writable = false;
        m_dropped = true;
        return false;
    }
    m_out.append(text);
    m_accepted += text.size();
    // The byte interval wins over the line pause when both are set. Either way the flush comes
    // before the pause, so the client sees the output and then the delay.
    if (m_faults.byteIntervalMillis > 0 && !text.empty()) {
        if (!flush())
            return false;
        if (!pause(m_faults.byteIntervalMillis))
            return false;
    } else if (m_faults.slowOutputMillis > 0 && !text.empty() && text.back() == '\n') {
        if (!flush())
            return false;
        if (!pause(m_faults.slowOutputMillis))
            return false;
    } else if (m_out.size() >= FLUSH_THRESHOLD) {
        flush();
    }
    return m_writable;
}

// Ends output without touching the descriptor, which stays open until close(); with m_writable
// false, close() does not flush again.
void SessionChannel::drop() {
    flush();
    m_writable = false;
    m_dropped = true;
}

bool SessionChannel::flush() {
    std::size_t sent = 0;
    while (m_writable && sent < m_out.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE that would
        // end the process.
        ssize_t n =
            ::send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            m_delivered += static_cast<uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            if (!waitFor(POLLOUT))
                m_writable = false;
        } else {
            m_writable = false;
        }
    }
    m_out.erase(0, sent);
    // Once output has failed the unsent rest can never go out, so it is thrown away.
    if (!m_writable)
        m_out.clear();
    return m_writable;
}

std::optional<char> SessionChannel::nextKey() {
    // Loops because waitFor() succeeds when bytes arrive, and these may hold only telnet
    // negotiation and no key.
    while (m_keyPos == m_keys.size()) {
        m_keys.clear();
        m_keyPos = 0;
        if (!m_inputOpen || m_stopped)
            return std::nullopt;
        // The client may need to see the queued prompt before it types anything, so output goes
        // out before the wait.
        if (!m_out.empty() && !flush())
            return std::nullopt;
        if (!waitFor(POLLIN))
            return std::nullopt;
    }
    return m_keys[m_keyPos++];
}

bool SessionChannel::waitFor(short events) {
    for (;;) {
        // After end of file the socket stays readable, so POLLIN is no longer requested; poll
        // would otherwise return at once and spin while waiting for POLLOUT.
        const bool wantInput = m_inputOpen;
        pollfd fds[2] = {
            {m_fd, static_cast<short>((events & ~POLLIN) | (wantInput ? POLLIN : 0)), 0},
            {m_stopFd, POLLIN, 0}};
        if ((events & POLLIN) && !wantInput)
            return false;
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // Checked before the socket, so a stop wins even over a connection that is constantly
        // ready.
        if (fds[1].revents) {
            m_stopped = true;
            return false;
        }
        if (fds[0].revents & POLLIN) {
            readInput();
            if (events & POLLIN)
                return true;
        }
        if ((events & POLLOUT) && (fds[0].revents & POLLOUT))
            return true;
        if (fds[0].revents & (POLLERR | POLLNVAL))
            return false;
        if ((fds[0].revents & POLLHUP) && !(fds[0].revents & POLLIN))
            return false;
    }
}

void SessionChannel::readInput() {
    char buffer[4096];
    ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        m_inputOpen = false;
        return;
    }
    if (n < 0)
        return;
    // Removes keys already handed out, so the limit below counts only unread ones.
    m_keys.erase(0, m_keyPos);
    m_keyPos = 0;
    std::string keys;
    m_input.feed(std::string_view(buffer, static_cast<std::size_t>(n)), keys);
    // With 4000 keys waiting and 200 new ones, 96 are kept. feed() runs even when the buffer is
    // full, because its telnet state must follow every byte.
    if (m_keys.size() < TYPE_AHEAD_LIMIT)
        m_keys.append(keys, 0, TYPE_AHEAD_LIMIT - m_keys.size());
}

bool SessionChannel::pause(int millis) {
    pollfd stop{m_stopFd, POLLIN, 0};
    if (::poll(&stop, 1, millis) > 0) {
        m_stopped = true;
        m_writable = false;
        return false;
    }
    return true;
}

// Setting m_fd to -1 makes a second call harmless, such as the destructor's after an explicit
// close().
void SessionChannel::close() {
    if (m_fd < 0)
        return;
    if (m_writable)
        flush();
    ::shutdown(m_fd, SHUT_WR);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CLOSE_LINGER_MILLIS);
    while (m_inputOpen && !m_stopped) {
        // The time left is worked out anew each round, so a client that keeps sending cannot
        // stretch the wait past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            break;
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (::poll(fds, 2, static_cast<int>(left)) <= 0 || fds[1].revents)
            break;
        char sink[4096];
        ssize_t n = ::recv(m_fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            break;
    }
    ::close(m_fd);
    m_fd = -1;
    m_writable = false;
}

void SessionChannel::discardInput() {
    while (m_inputOpen && !m_stopped) {
        if (!waitFor(POLLIN))
            break;
        // waitFor() stores what it reads as keys; clearing them each round keeps the type-ahead
        // empty.
        m_keys.clear();
        m_keyPos = 0;
    }
}

} // namespace sim
