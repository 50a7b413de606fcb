#pragma once
// The router's host key against the pinned fingerprint, Tolvar's own known-hosts file and the
// user's ~/.ssh/known_hosts. A key seen for the first time is stored in Tolvar's file; a key
// that differs from a stored one is refused before anything is sent, and so is every key not
// known from the user's file while Tolvar's own cannot be trusted.

#include "router/KnownHosts.h"
#include "router/SshLogin.h"

#include <libssh/libssh.h>

#include <string>

struct HostKeyCheck {
    bool accepted = false;
    // The log line for the log file (a stored key, a changed one); empty when all is as known.
    std::string logLine;
};

// After the key exchange of `session`; `router` names the router in the log lines. `known` was
// read from the files of `login` before the key exchange.
HostKeyCheck checkHostKey(ssh_session session, const std::string& router, const SshLogin& login,
                          const KnownHosts& known);

// "SHA256:" and the unpadded base64 of the key's SHA-256, as ssh-keygen -lf prints it; empty
// when the key cannot be hashed.
std::string sha256Fingerprint(ssh_key key);
