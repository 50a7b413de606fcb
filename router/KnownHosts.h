#pragma once
// What Tolvar's own known_hosts and the user's ~/.ssh/known_hosts hold for one router, read by
// us before the key exchange (libssh gets no path of them): the key types stored for the router
// are asked for first, and the key it offers is checked against the keys stored.

#include "router/SshLogin.h"

#include <cstdint>
#include <string>
#include <vector>

struct KnownEntry {
    std::string type; // "ssh-ed25519"
    std::string base64;
};

struct KnownHosts {
    // The router as the files name it: "host", or "[host]:port" for a port other than 22.
    std::string host;
    std::vector<KnownEntry> ours;
    std::vector<KnownEntry> users;
    // Why Tolvar's own file cannot be trusted (not ours alone, or not read whole); empty when
    // it can. No key can then be stored as seen for the first time.
    std::string oursUntrusted;
    // Why the user's file was not used, or not read whole (the keys before the bound count).
    std::string usersNote;
};

// Each file is read no further than this; the lines of a file are no longer than this.
inline constexpr std::size_t KNOWN_HOSTS_READ_LIMIT = 4 * 1024 * 1024;
inline constexpr std::size_t KNOWN_HOSTS_LINE_LIMIT = 64 * 1024;

// The router's name in known_hosts files, as libssh and ssh write it.
std::string knownHostsName(const std::string& host, std::uint16_t port);

KnownHosts readKnownHosts(const SshLogin& login, const std::string& host, std::uint16_t port);

// The host key algorithms to offer: those that the key types stored for the router can sign
// with first, then the rest of libssh's default list, in its order. Empty when nothing is stored.
std::string preferredHostKeyAlgorithms(const KnownHosts& known);
