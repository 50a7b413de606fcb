#include "router/SshChannel.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/KnownHosts.h"
#include "router/RouterConstants.h"
#include "router/SshAuth.h"
#include "router/SshHostKeys.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <utility>

namespace {

constexpr const char* TERMINAL_TYPE = "vt100";
// Opened by libssh in place of the known-hosts files: empty, and never blocking.
constexpr const char* NO_KNOWN_HOSTS = "/dev/null";

std::string limitText() {
    return std::to_string(ANSWER_TIMEOUT_SECONDS) + " s";
}

} // namespace

SshChannel::SshChannel() {
    m_more.setSingleShot(true);
    m_more.setInterval(0);
    connect(&m_more, &QTimer::timeout, this, &SshChannel::readChunk);
}

SshChannel::~SshChannel() {
    unwatch();
    // The channel belongs to the session: it goes first.
    m_channel.reset();
    m_session.reset();
}

void SshChannel::watch(int fd) {
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &SshChannel::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &SshChannel::onWritable);
}

void SshChannel::unwatch() {
    m_more.stop();
    dropNotifiers();
}

void SshChannel::dropNotifiers() {
    for (auto* notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->reset();
        }
    }
}

bool SshChannel::noticeLostSocket() {
    if (m_closedReported || !m_session)
        return false;
    if (ssh_get_fd(m_session.get()) != SSH_INVALID_SOCKET && ssh_is_connected(m_session.get()))
        return false;
    // libssh closes the descriptor itself when the connection fails: nothing may watch it any
    // more, and what it decrypted before is still read, on passes of their own.
    dropNotifiers();
    m_more.start();
    return true;
}

void SshChannel::watchOutput() {
    if (!m_session || !m_writeNotifier)
        return;
    // libssh's own flag for pending output stays set until its poll sees the socket writable,
    // which on an idle connection never comes: watching by that flag would wake the loop on
    // every pass. A flush that cannot finish is the sure sign.
    const bool pending = ssh_blocking_flush(m_session.get(), 0) == SSH_AGAIN;
    if (noticeLostSocket() || !m_writeNotifier)
        return;
    m_writeNotifier->setEnabled(pending);
    // The flush may have taken in what the router sent; the socket shows no trace of it.
    if (m_shellOpen && m_channel && ssh_channel_poll(m_channel.get(), 0) > 0)
        m_more.start();
}

void SshChannel::onWritable() {
    watchOutput();
}

void SshChannel::onReadable() {
    // While the session is set up, the step that waits reads for itself.
    if (m_shellOpen)
        readChunk();
}

SshChannel::Step SshChannel::drive(const std::function<int()>& step, int again) {
    const platform::MonotonicTime started = platform::Clock::current().monotonicNow();
    QPointer<SshChannel> self(this);
    // The deadline is only looked at when some event wakes the loop.
    QTimer wake;
    wake.start(1000);
    for (;;) {
        if (m_aborted)
            return Step::Stopped;
        const int rc = step();
        if (rc != again)
            return rc == SSH_OK ? Step::Done : Step::Failed;
        if (platform::monotonicSince(started) >= std::chrono::seconds(ANSWER_TIMEOUT_SECONDS))
            return Step::TimedOut;
        watchOutput();
        const bool go = platform::pumpEvents();
        if (!self)
            return Step::Stopped;
        if (!go) {
            m_aborted = true;
            return Step::Stopped;
        }
    }
}

SshChannel::Outcome SshChannel::open(const std::string& host, std::uint16_t port,
                                     const std::string& user, const std::string& router,
                                     const SshLogin& login) {
    Outcome outcome;
    QPointer<SshChannel> self(this);
    m_tcp = std::make_unique<platform::StreamSocket>();
    if (!m_tcp->create()) {
        outcome.connectError = router + " :Error Create Socket";
        m_reason = std::strerror(m_tcp->lastError());
        return outcome;
    }
    const bool reached =
        m_tcp->connectTo(host, port) && m_tcp->waitForConnected(ANSWER_TIMEOUT_SECONDS);
    if (!self || m_aborted)
        return {};
    if (!reached) {
        outcome.connectError = router + " :Error Connect Socket Port " + std::to_string(port);
        m_reason = std::strerror(m_tcp->lastError());
        return outcome;
    }
    // libssh closes the descriptor it is given; the socket object closes its own.
    socket_t fd = ::fcntl(m_tcp->descriptor(), F_DUPFD_CLOEXEC, 0);
    m_tcp.reset();
    if (fd < 0) {
        outcome.connectError = router + " :Error Create Socket";
        return outcome;
    }
    // Window adjustments and key strokes are small packets: held back by Nagle until the
    // router's delayed ack comes, each would cost 40 ms.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    m_session.reset(ssh_new());
    if (!m_session) {
        ::close(fd);
        outcome.sshError = router + " :SSH session could not be set up";
        return outcome;
    }
    ssh_session s = m_session.get();
    // No ~/.ssh/config: a ProxyCommand or another host name there must not redirect the poll.
    const bool processConfig = false;
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
    ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str());
    const unsigned int portNumber = port;
    ssh_options_set(s, SSH_OPTIONS_PORT, &portNumber);
    if (!user.empty())
        ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
    // The key types already stored for the router are asked for first. libssh would look them
    // up in the known-hosts files itself, opening them unchecked (a FIFO there blocks it): it
    // is given an empty file, and the order from the files as we read them.
    const KnownHosts known = readKnownHosts(login, host, port);
    outcome.filesRead = true;
    if (!known.usersNote.empty())
        outcome.fileNotes.push_back(router + " :SSH " + known.usersNote);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, NO_KNOWN_HOSTS);
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, NO_KNOWN_HOSTS);
    if (const std::string algorithms = preferredHostKeyAlgorithms(known); !algorithms.empty())
        ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, algorithms.c_str());
    ssh_set_blocking(s, 0);
    // The session takes the descriptor over only once ssh_connect runs.
    watch(fd);

    const auto failed = [&](Step step, const std::string& what) {
        if (!self || step == Step::Stopped)
            return Outcome{};
        outcome.sshError = router + " :SSH " + what +
                           (step == Step::TimedOut ? " timed out after " + limitText()
                                                   : std::string(" failed: ") + ssh_get_error(s));
        abort();
        return outcome;
    };

    if (const Step step = drive([s] { return ssh_connect(s); }, SSH_AGAIN); step != Step::Done)
        return failed(step, "key exchange");

    const HostKeyCheck key = checkHostKey(s, router, login, known);
    if (!key.accepted) {
        outcome.sshError = key.logLine;
        abort();
        return outcome;
    }
    outcome.notice = key.logLine;
    // Refused, the key's line says why; taken from the user's file, this one does.
    if (!known.oursUntrusted.empty())
        outcome.fileNotes.push_back(router + " :SSH " + known.oursUntrusted +
                                    "; not used for host keys");

    std::string loginName = user;
    if (char* name = nullptr; ssh_options_get(s, SSH_OPTIONS_USER, &name) == SSH_OK && name) {
        loginName = name;
        ssh_string_free_char(name);
    }
    SshAuth auth(s, login);
    const Step loggedIn = drive(
        [&auth] {
            switch (auth.step()) {
            case SshAuth::Result::Again:
                return SSH_AGAIN;
            case SshAuth::Result::LoggedIn:
                return SSH_OK;
            case SshAuth::Result::Failed:
                break;
            }
            return SSH_ERROR;
        },
        SSH_AGAIN);
    if (loggedIn == Step::Failed) {
        outcome.sshError = router + " :SSH login as " + loginName + " failed: " + auth.failure();
        abort();
        return outcome;
    }
    if (loggedIn != Step::Done)
        return failed(loggedIn, "login as " + loginName);

    // Held in the member at once: a disconnect frees the session's channels, so abort() must
    // free it first.
    m_channel.reset(ssh_channel_new(s));
    if (!m_channel)
        return failed(Step::Failed, "shell");
    ssh_channel c = m_channel.get();
    ssh_callbacks_init(&m_callbacks);
    m_callbacks.userdata = this;
    m_callbacks.channel_data_function = &SshChannel::onChannelData;
    ssh_set_channel_callbacks(c, &m_callbacks);
    Step step = drive([c] { return ssh_channel_open_session(c); }, SSH_AGAIN);
    if (step == Step::Done)
        step = drive(
            [c] {
                return ssh_channel_request_pty_size(c, TERMINAL_TYPE, SSH_TERMINAL_COLUMNS,
                                                    SSH_TERMINAL_ROWS);
            },
            SSH_AGAIN);
    if (step == Step::Done)
        step = drive([c] { return ssh_channel_request_shell(c); }, SSH_AGAIN);
    if (step != Step::Done)
        return failed(step, "shell");
    m_shellOpen = true;
    outcome.connected = true;
    // The router's first words may have come in with the shell's reply.
    m_more.start();
    return outcome;
}

RouterLinkOpened SshChannel::open(const RouterAddress& address, const RouterLinkOptions& options) {
    const std::string router = shownAddress(address);
    RouterLinkOpened opened;
    if (address.host.empty() || !address.port) {
        opened.connectError = router + " :Error Connect Socket Port " + address.portText;
        opened.reason = "no such port";
        return opened;
    }
    QPointer<SshChannel> self(this);
    Outcome outcome =
        open(address.host, *address.port,
             address.user.empty() ? options.sshLogin.user : address.user, router, options.sshLogin);
    if (!self)
        return {};
    opened.connected = outcome.connected;
    opened.connectError = std::move(outcome.connectError);
    opened.reason = std::move(m_reason);
    opened.failure = std::move(outcome.sshError);
    opened.notice = std::move(outcome.notice);
    opened.standingNotes = std::move(outcome.fileNotes);
    opened.standingNotesRead = outcome.filesRead;
    return opened;
}

int SshChannel::onChannelData(ssh_session, ssh_channel, void*, std::uint32_t length, int isStderr,
                              void* self) {
    if (!isStderr)
        return 0;
    // Taken as it comes, so that libssh never keeps it; said later, outside libssh's call.
    static_cast<SshChannel*>(self)->m_standardErrorBytes += length;
    return static_cast<int>(length);
}

void SshChannel::reportStandardError() {
    if (const std::size_t bytes = std::exchange(m_standardErrorBytes, 0); bytes > 0)
        Q_EMIT standardErrorDrained(bytes);
}

void SshChannel::readChunk() {
    if (!m_shellOpen || !m_channel || m_closedReported)
        return;
    std::array<char, RECEIVE_CHUNK> buffer;
    const int n = ssh_channel_read_nonblocking(m_channel.get(), buffer.data(),
                                               static_cast<std::uint32_t>(buffer.size()), 0);
    const bool lost = noticeLostSocket() || !m_readNotifier;
    {
        QPointer<SshChannel> self(this);
        reportStandardError();
        if (!self || !m_channel)
            return;
    }
    if (n > 0) {
        // As over telnet: zero bytes are dropped, the rest of the chunk kept.
        const auto end = std::remove(buffer.begin(), buffer.begin() + n, '\0');
        m_receivedText.append(buffer.begin(), end);
        QPointer<SshChannel> self(this);
        Q_EMIT dataReceived();
        if (!self || !m_channel)
            return;
        // The poll handles packets as well, and may find the connection gone.
        const bool more = !lost && ssh_channel_poll(m_channel.get(), 0) > 0;
        const bool gone = lost || noticeLostSocket();
        if (more || gone) {
            // A big table comes faster read in a row than one chunk per pass of the event loop;
            // after a few, other events get their turn.
            if (!gone && ++m_readsInARow < READS_IN_A_ROW)
                return readChunk();
            m_more.start();
        }
        m_readsInARow = 0;
        return;
    }
    if (n < 0 || lost || ssh_channel_is_eof(m_channel.get()) ||
        ssh_channel_is_closed(m_channel.get()))
        reportClosed();
    else
        watchOutput();
}

void SshChannel::reportClosed() {
    if (m_closedReported)
        return;
    m_closedReported = true;
    unwatch();
    Q_EMIT closed();
}

bool SshChannel::sendAll(std::string_view data, int timeoutSeconds) {
    QPointer<SshChannel> self(this);
    platform::MonotonicTime lastProgress = platform::Clock::current().monotonicNow();
    std::unique_ptr<QTimer> wake;
    while (!data.empty()) {
        if (!m_shellOpen || !m_channel || m_aborted || m_closedReported)
            return false;
        const int n = ssh_channel_write(m_channel.get(), data.data(),
                                        static_cast<std::uint32_t>(data.size()));
        if (noticeLostSocket() || n < 0)
            return false;
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            lastProgress = platform::Clock::current().monotonicNow();
            continue;
        }
        // The router's window is full: its adjustment comes in over the read notifier.
        if (platform::monotonicSince(lastProgress) >= std::chrono::seconds(timeoutSeconds))
            return false;
        if (!wake) {
            wake = std::make_unique<QTimer>();
            wake->start(1000);
        }
        watchOutput();
        const bool go = platform::pumpEvents();
        if (!self || !go)
            return false;
    }
    watchOutput();
    return true;
}

void SshChannel::abort() {
    m_aborted = true;
    unwatch();
    if (m_tcp) {
        m_tcp->shutdownBoth();
        m_tcp->close();
    }
    m_shellOpen = false;
    m_channel.reset();
    if (m_session && ssh_is_connected(m_session.get()))
        ssh_silent_disconnect(m_session.get());
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
        dispatcher->wakeUp();
}

void SshChannel::close() {
    unwatch();
    if (m_channel) {
        ssh_channel_close(m_channel.get());
        m_channel.reset();
    }
    m_shellOpen = false;
    if (m_session && ssh_is_connected(m_session.get()))
        ssh_disconnect(m_session.get());
}
