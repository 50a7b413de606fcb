#include "tools/simulator/SshListener.h"

#include "tools/simulator/LoopbackAcceptor.h"
#include "tools/simulator/LoopbackAddress.h"
#include "tools/simulator/RouterSimulator.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

namespace {

// The router's greeting is read up to its password prompt, but no further than this.
constexpr std::size_t GREETING_LIMIT = 4096;
constexpr int RELAY_BUFFER = 16384;

struct KeyFree {
    void operator()(ssh_key k) const { ssh_key_free(k); }
};
using KeyPtr = std::unique_ptr<ssh_key_struct, KeyFree>;

// ssh_free also closes the socket the session has taken over, so serve() must not close it again
// after a successful accept.
struct SessionFree {
    void operator()(ssh_session s) const { ssh_free(s); }
};

// Returns false so that a caller can report and leave in one statement; `error` may be null.
bool fail(std::string* error, std::string why) {
    if (error)
        *error = std::move(why);
    return false;
}

// Empty when the key cannot be hashed. The hash and the text are allocated by libssh, so both are
// released here once the result has been copied.
std::string fingerprintOf(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return {};
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    std::string result = text ? text : "";
    ssh_string_free_char(text);
    return result;
}

std::string publicLineOf(ssh_key key) {
    char* b64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &b64) != SSH_OK)
        return {};
    std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
    ssh_string_free_char(b64);
    return line;
}

// Reads only the first two words, so a trailing comment is ignored. A line that does not parse
// gives null, which openShell() skips.
KeyPtr importPublicLine(const std::string& line) {
    std::istringstream in(line);
    std::string type, b64;
    in >> type >> b64;
    ssh_key key = nullptr;
    if (ssh_pki_import_pubkey_base64(b64.c_str(), ssh_key_type_from_name(type.c_str()), &key) !=
        SSH_OK)
        return nullptr;
    return KeyPtr(key);
}

// Every hop sends small packets (a prompt, a window adjustment): Nagle would hold each one until
// the peer's delayed ack, 40 ms later.
void noDelay(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The telnet simulator holds each piece of a table back until the one before is acknowledged
// (Nagle), and a delayed ack held the relay to half the pace of a direct telnet read. Acknowledged
// at once after every read, as Tolvar's telnet reader does, the hop no longer slows the table: a
// router's own SSH server takes its vty's output without a TCP connection in between. The kernel
// drops the flag again by itself.
void ackAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// send() may take only part of the data, so this goes on until all of it is handed over; false
// means the connection failed.
bool sendAllTo(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Lines as a router's diagnostics might print them, RELAY_BUFFER bytes in all.
std::string standardErrorText() {
    std::string text;
    while (text.size() < RELAY_BUFFER)
        text += "% diagnostics: standard error without end\r\n";
    text.resize(RELAY_BUFFER);
    return text;
}

} // namespace

struct SshListener::Impl {
    Impl(const RouterSimulator& r, SshListenerOptions o) : router(r), options(std::move(o)) {}

    std::function<void()> accepted(int fd);
    void serve(int fd);
    // Login, channel, pty and shell; the shell's channel, or none.
    ssh_channel openShell(ssh_session session, const SshListenerOptions& snapshot);
    void relay(ssh_session session, ssh_channel channel, int routerFd, bool endlessStandardError);
    int connectRouter();
    bool track(int fd);
    void untrack(int fd);
    // Blocking libssh calls end once their connection is shut down.
    void shutDownAll();

    const RouterSimulator& router;
    mutable std::mutex mutex; // options, key, the descriptors in use
    SshListenerOptions options;
    KeyPtr hostKey;
    std::set<int> inUse;
    bool stopping = false;

    std::atomic<int> shells{0};
    LoopbackAcceptor acceptor{LoopbackAcceptor::Sockets::Blocking,
                              [this](int fd, int) { return accepted(fd); }};
};

// Testing `stopping` and inserting happen under one lock: either stop() finds the descriptor and
// shuts it down, or the worker is refused here. With a gap between the two, a worker could block
// in libssh and stop() would wait for it forever.
bool SshListener::Impl::track(int fd) {
    std::lock_guard lock(mutex);
    if (stopping)
        return false;
    inUse.insert(fd);
    return true;
}

void SshListener::Impl::untrack(int fd) {
    std::lock_guard lock(mutex);
    inUse.erase(fd);
}

void SshListener::Impl::shutDownAll() {
    std::lock_guard lock(mutex);
    stopping = true;
    for (int fd : inUse)
        ::shutdown(fd, SHUT_RDWR);
}

std::function<void()> SshListener::Impl::accepted(int fd) {
    noDelay(fd);
    return [this, fd] { serve(fd); };
}

void SshListener::Impl::serve(int fd) {
    std::unique_ptr<ssh_session_struct, SessionFree> session(ssh_new());
    SshListenerOptions snapshot;
    {
        std::lock_guard lock(mutex);
        snapshot = options;
        ssh_bind bind = ssh_bind_new();
        // The bind takes the key it is given.
        ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, ssh_key_dup(hostKey.get()));
        const bool accepted = session && ssh_bind_accept_fd(bind, session.get(), fd) == SSH_OK;
        ssh_bind_free(bind);
        if (!accepted) {
            ::close(fd);
            return;
        }
    }
    // From here on the session owns the descriptor.
    if (!track(fd))
        return;
    if (ssh_handle_key_exchange(session.get()) == SSH_OK) {
        if (ssh_channel channel = openShell(session.get(), snapshot)) {
            ++shells;
            const int routerFd = connectRouter();
            if (routerFd >= 0) {
                relay(session.get(), channel, routerFd, snapshot.endlessStandardError);
                ::close(routerFd);
            }
        }
    }
    untrack(fd);
}

// libssh 0.10 marks the message API's login readers deprecated in favour of server callbacks,
// which would turn this simple loop inside out; for a test server the loop reads better.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
ssh_channel SshListener::Impl::openShell(ssh_session session, const SshListenerOptions& snapshot) {
    std::vector<KeyPtr> keys;
    for (const std::string& line : snapshot.authorizedKeys)
        if (KeyPtr key = importPublicLine(line))
            keys.push_back(std::move(key));
    bool authenticated = false;
    ssh_channel channel = nullptr;
    bool ptyGiven = false;
    while (ssh_message message = ssh_message_get(session)) {
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        bool replied = false;
        if (type == SSH_REQUEST_AUTH) {
            if (!snapshot.answerLogins) {
                ssh_message_free(message);
                continue;
            }
            const bool rightUser = snapshot.user == ssh_message_auth_user(message);
            if (subtype == SSH_AUTH_METHOD_PASSWORD && rightUser &&
                snapshot.password == ssh_message_auth_password(message)) {
                ssh_message_auth_reply_success(message, 0);
                authenticated = replied = true;
            } else if (subtype == SSH_AUTH_METHOD_PUBLICKEY && rightUser) {
                const ssh_key offered = ssh_message_auth_pubkey(message);
                bool known = false;
                for (const KeyPtr& key : keys)
                    known = known || ssh_key_cmp(offered, key.get(), SSH_KEY_CMP_PUBLIC) == 0;
                const auto state = ssh_message_auth_publickey_state(message);
                if (known && state == SSH_PUBLICKEY_STATE_NONE) {
                    ssh_message_auth_reply_pk_ok_simple(message);
                    replied = true;
                } else if (known && state == SSH_PUBLICKEY_STATE_VALID) {
                    ssh_message_auth_reply_success(message, 0);
                    authenticated = replied = true;
                }
            }
            if (!replied)
                ssh_message_auth_set_methods(message,
                                             SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_PUBLICKEY);
        } else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN &&
                   subtype == SSH_CHANNEL_SESSION && !channel) {
            channel = ssh_message_channel_request_open_reply_accept(message);
            replied = channel != nullptr;
        } else if (channel && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_PTY) {
            ptyGiven = true;
            replied = ssh_message_channel_request_reply_success(message) == SSH_OK;
        } else if (channel && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SHELL &&
                   ptyGiven) {
            ssh_message_channel_request_reply_success(message);
            ssh_message_free(message);
            return channel;
        }
        if (!replied)
            ssh_message_reply_default(message);
        ssh_message_free(message);
    }
    return nullptr;
}

#pragma GCC diagnostic pop

// The telnet side listens where --listen said (127.0.0.2, ::1, ...): the relay goes there.
int SshListener::Impl::connectRouter() {
    const std::optional<LoopbackAddress> target =
        loopbackAddress(router.options().bindAddress, router.port(), nullptr);
    if (!target)
        return -1;
    const int fd = ::socket(target->address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&target->address), target->length) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    noDelay(fd);
    return fd;
}

void SshListener::Impl::relay(ssh_session session, ssh_channel channel, int routerFd,
                              bool endlessStandardError) {
    std::string buffer(RELAY_BUFFER, '\0');
    const std::string standardError = endlessStandardError ? standardErrorText() : std::string();
    const int sshFd = ssh_get_fd(session);
    // The router asks for its line password first: SSH has logged the user in already.
    std::string greeting;
    bool loggedIn = false;
    std::size_t answeredAt = 0;
    // What the client typed before that login ended: given to the router as its password, it
    // would fail the login. It follows the login instead, as on a router's vty.
    std::string typedAhead;
    for (;;) {
        while (true) {
            const int n = ssh_channel_read_nonblocking(channel, buffer.data(), RELAY_BUFFER, 0);
            if (n < 0)
                return;
            if (n == 0)
                break;
            if (!loggedIn) {
                if (typedAhead.size() + static_cast<std::size_t>(n) > GREETING_LIMIT)
                    return;
                typedAhead.append(buffer.data(), static_cast<std::size_t>(n));
            } else if (!sendAllTo(routerFd, buffer.data(), static_cast<std::size_t>(n))) {
                return;
            }
        }
        if (ssh_channel_is_eof(channel) || ssh_channel_is_closed(channel))
            return;
        // Only what the window takes, so that a write never waits: the router's side is still
        // relayed.
        int wait = -1;
        if (!standardError.empty()) {
            const uint32_t room = std::min<uint32_t>(ssh_channel_window_size(channel),
                                                     static_cast<uint32_t>(standardError.size()));
            if (room > 0 && ssh_channel_write_stderr(channel, standardError.data(), room) < 0)
                return;
            wait = room > 0 ? 0 : 10;
        }
        pollfd fds[3] = {{sshFd, POLLIN, 0}, {routerFd, POLLIN, 0}, {acceptor.stopFd(), POLLIN, 0}};
        if (::poll(fds, 3, wait) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[2].revents)
            return;
        if (!(fds[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::recv(routerFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            // The router side is gone: the SSH connection drops, what went out reaches the
            // client first.
            ssh_blocking_flush(session, 5000);
            ::shutdown(sshFd, SHUT_RDWR);
            return;
        }
        ackAtOnce(routerFd);
        std::string_view out(buffer.data(), static_cast<std::size_t>(n));
        if (!loggedIn) {
            greeting.append(out);
            out = {};
            if (answeredAt == 0) {
                if (const std::size_t at = greeting.find("Password: "); at != std::string::npos) {
                    answeredAt = at + 10;
                    const std::string password = router.options().password + "\r";
                    if (!sendAllTo(routerFd, password.data(), password.size()))
                        return;
                }
            }
            // The password line ends with (CR) LF; what follows is the user prompt.
            if (answeredAt) {
                if (const std::size_t end = greeting.find('\n', answeredAt);
                    end != std::string::npos) {
                    loggedIn = true;
                    greeting.erase(0, end + 1);
                    out = greeting;
                    if (!sendAllTo(routerFd, typedAhead.data(), typedAhead.size()))
                        return;
                }
            }
            if (!loggedIn && greeting.size() > GREETING_LIMIT)
                return;
        }
        if (!out.empty() &&
            ssh_channel_write(channel, out.data(), static_cast<uint32_t>(out.size())) < 0)
            return;
    }
}

SshListener::SshListener(const RouterSimulator& router, SshListenerOptions options)
    : m_impl(std::make_unique<Impl>(router, std::move(options))) {}

SshListener::~SshListener() {
    stop();
}

// The key is generated before the lock is taken, so connections are not held up meanwhile. Each
// bind got its own duplicate, so replacing the key leaves existing sessions alone.
bool SshListener::renewHostKey() {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK)
        return false;
    std::lock_guard lock(m_impl->mutex);
    m_impl->hostKey.reset(key);
    return true;
}

bool SshListener::start(std::string* error) {
    Impl& d = *m_impl;
    if (d.acceptor.running())
        return true;
    if (!renewHostKey())
        return fail(error, "cannot make a host key");
    SshListenerOptions options;
    {
        std::lock_guard lock(d.mutex);
        options = d.options;
        d.stopping = false;
    }
    return d.acceptor.start(options.bindAddress, options.port, error);
}

void SshListener::stop() {
    m_impl->acceptor.stop([this] { m_impl->shutDownAll(); });
}

uint16_t SshListener::port() const {
    return m_impl->acceptor.port();
}

// Empty until a host key has been made by start() or renewHostKey().
std::string SshListener::hostKeyFingerprint() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->hostKey ? fingerprintOf(m_impl->hostKey.get()) : std::string();
}

std::string SshListener::hostKeyLine() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->hostKey ? publicLineOf(m_impl->hostKey.get()) : std::string();
}

void SshListener::setOptions(SshListenerOptions options) {
    std::lock_guard lock(m_impl->mutex);
    m_impl->options = std::move(options);
}

int SshListener::connections() const {
    return m_impl->acceptor.connections();
}

int SshListener::shells() const {
    return m_impl->shells.load();
}

} // namespace sim
