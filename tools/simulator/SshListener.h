#pragma once
// An SSH front for the simulated router, for the tests and the demo: it listens on loopback only,
// with a host key it makes at each start, takes password and public-key logins, and relays each
// shell to the telnet simulator behind it, having given the line password there itself (a
// router's vty does the same once SSH has logged the user in). The router's faults (drops, silence,
// slow lines) therefore show over SSH as they do over telnet; when the router side closes, the SSH
// connection is dropped without a goodbye.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

class RouterSimulator;

struct SshListenerOptions {
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0; // 0 picks a free port
    std::string user = "admin";
    std::string password = "secret";
    // Public keys taken for a key login, as in authorized_keys ("ssh-ed25519 AAAA... comment").
    std::vector<std::string> authorizedKeys;
    // False: the key exchange completes, but no login request is ever answered.
    bool answerLogins = true;
    // Once the shell runs: bytes on standard error (SSH extended data) without end, as fast as
    // the client's window takes them, beside the router's own output.
    bool endlessStandardError = false;
};

class SshListener {
public:
    // `router` must be running whenever a shell is opened, and outlive this listener.
    SshListener(const RouterSimulator& router, SshListenerOptions options = {});
    ~SshListener(); // stops
    SshListener(const SshListener&) = delete;
    SshListener& operator=(const SshListener&) = delete;

    // Makes a new host key and listens; false with a reason for a non-loopback address or a
    // port in use.
    bool start(std::string* error = nullptr);
    void stop();
    uint16_t port() const;

    // The host key's SHA256 fingerprint ("SHA256:..."), and its public half in known_hosts form
    // ("ssh-ed25519 AAAA...").
    std::string hostKeyFingerprint() const;
    std::string hostKeyLine() const;
    // A new host key for the connections accepted from now on.
    bool renewHostKey();

    // For connections accepted from now on (the bind address and port at the next start).
    void setOptions(SshListenerOptions options);
    // Connections accepted so far, and the shells opened.
    int connections() const;
    int shells() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
