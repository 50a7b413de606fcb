#include "platform/ShowRequests.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket's address. Through the folder's descriptor where /proc has it: no path the folder
// was reached by can change under us, and a long folder path still fits the address's 108 bytes.
std::optional<sockaddr_un> addressIn(int folderFd, const std::string& folderPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string viaProc =
        "/proc/self/fd/" + std::to_string(folderFd) + "/" + SHOW_REQUEST_SOCKET;
    std::string path = viaProc;
    if (::access("/proc/self/fd", X_OK) != 0) {
        path = folderPath.empty() ? std::string("./") : folderPath;
        if (path.back() != '/')
            path += '/';
        path += SHOW_REQUEST_SOCKET;
    }
    if (path.size() >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

// A socket of the user running Tolvar: the only thing of that name we touch.
bool isOurSocket(const struct stat& st) {
    return S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

std::string named(const std::string& folderPath) {
    return folderPath + SHOW_REQUEST_SOCKET;
}

} // namespace

struct ShowRequestListener::Caller {
    UniqueFd fd;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> deadline;
    std::string bytes;
};

ShowRequestListener::ShowRequestListener(int folderFd, std::string folderPath, QObject* parent)
    : QObject(parent), m_folderFd(folderFd), m_folderPath(std::move(folderPath)) {
    const std::string where = named(m_folderPath);
    struct stat st {};
    if (::fstatat(m_folderFd, SHOW_REQUEST_SOCKET, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // The spool lock is ours: no other Tolvar listens here, so a socket of ours is a crash's.
        if (!isOurSocket(st) || ::unlinkat(m_folderFd, SHOW_REQUEST_SOCKET, 0) != 0) {
            m_problem = where + " is not a socket of ours; it is left alone, and a second start "
                                "cannot bring this window up.";
            return;
        }
    }
    const std::optional<sockaddr_un> address = addressIn(m_folderFd, m_folderPath);
    if (!address) {
        m_problem = "The path " + where +
                    " is too long for a socket; a second start cannot "
                    "bring this window up.";
        return;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const auto* sa = reinterpret_cast<const sockaddr*>(&*address);
    if (!fd || ::bind(fd.get(), sa, sizeof *address) != 0) {
        m_problem = "Cannot make the socket " + where + ": " + std::strerror(errno) +
                    "; a second start cannot bring this window up.";
        return;
    }
    // bind makes it as the umask allows; until this narrows it, a caller can only raise the
    // window.
    if (::fchmodat(m_folderFd, SHOW_REQUEST_SOCKET, 0600, 0) != 0 ||
        ::fstatat(m_folderFd, SHOW_REQUEST_SOCKET, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOurSocket(st) || ::listen(fd.get(), int(MAX_CALLERS)) != 0) {
        m_problem = "Cannot listen on the socket " + where + ": " + std::strerror(errno) +
                    "; a second start cannot bring this window up.";
        ::unlinkat(m_folderFd, SHOW_REQUEST_SOCKET, 0);
        return;
    }
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_fd = std::move(fd);
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            &ShowRequestListener::onAcceptable);
}

ShowRequestListener::~ShowRequestListener() {
    m_callers.clear();
    m_notifier.reset();
    if (!m_fd)
        return;
    m_fd.reset();
    struct stat st {};
    if (::fstatat(m_folderFd, SHOW_REQUEST_SOCKET, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlinkat(m_folderFd, SHOW_REQUEST_SOCKET, 0);
}

void ShowRequestListener::onAcceptable() {
    for (;;) {
        UniqueFd fd(::accept4(m_fd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        // The socket is 0600; a caller of another user (root aside) has no word here anyway.
        ucred peer{};
        socklen_t length = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            (peer.uid != ::geteuid() && peer.uid != 0))
            continue;
        if (m_callers.size() >= MAX_CALLERS)
            continue;
        auto caller = std::make_unique<Caller>();
        Caller* c = caller.get();
        c->fd = std::move(fd);
        c->notifier = std::make_unique<QSocketNotifier>(c->fd.get(), QSocketNotifier::Read);
        connect(c->notifier.get(), &QSocketNotifier::activated, this, [this, c] { onReadable(c); });
        c->deadline = std::make_unique<QTimer>();
        c->deadline->setSingleShot(true);
        connect(c->deadline.get(), &QTimer::timeout, this, [this, c] { drop(c); });
        c->deadline->start(CALLER_TIMEOUT);
        m_callers.push_back(std::move(caller));
    }
}

void ShowRequestListener::onReadable(Caller* c) {
    char buffer[MAX_BYTES + 1];
    const ssize_t n = ::recv(c->fd.get(), buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (n > 0)
        c->bytes.append(buffer, std::size_t(n));
    const std::string_view said(c->bytes);
    const bool complete = said == SHOW_REQUEST;
    const bool goingOn = !complete && n > 0 && said.size() < SHOW_REQUEST.size() &&
                         SHOW_REQUEST.substr(0, said.size()) == said;
    if (goingOn)
        return;
    // The word, or anything else (more, other bytes, an end before the word): done with it.
    drop(c);
    if (complete)
        Q_EMIT showRequested();
}

void ShowRequestListener::drop(Caller* c) {
    const auto it = std::find_if(m_callers.begin(), m_callers.end(),
                                 [c](const std::unique_ptr<Caller>& p) { return p.get() == c; });
    if (it == m_callers.end())
        return;
    // Later: the notifier or timer that called may still be running its signal.
    std::unique_ptr<Caller> gone = std::move(*it);
    m_callers.erase(it);
    gone->notifier->setEnabled(false);
    gone->deadline->stop();
    gone->fd.reset();
    QTimer::singleShot(0, this, [held = std::shared_ptr<Caller>(std::move(gone))] {});
}

bool requestShow(const std::string& folder, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    const UniqueFd dir(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!dir || ::fstatat(dir.get(), SHOW_REQUEST_SOCKET, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isOurSocket(st))
        return false;
    const std::optional<sockaddr_un> address = addressIn(dir.get(), folder);
    const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!address || !fd ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return false;
    if (::send(fd.get(), SHOW_REQUEST.data(), SHOW_REQUEST.size(), MSG_NOSIGNAL) !=
        ssize_t(SHOW_REQUEST.size()))
        return false;
    ::shutdown(fd.get(), SHUT_WR);
    // Taken once the running Tolvar closes its end; whatever it might send is read and dropped.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[64];
        const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, 0);
        if (n == 0)
            return true;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

} // namespace platform
