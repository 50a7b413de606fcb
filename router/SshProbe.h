#pragma once
// The router test of the Properties dialog over SSH: the shell is opened as a poll opens it
// (host key checked, and stored on first contact, the same login), one command is sent, and what
// the router says in a short while after it is the answer. The wait pumps the UI thread's
// events, as the poll's waits do.

#include "router/SshLogin.h"

#include <chrono>
#include <cstddef>
#include <string>

struct SshProbeResult {
    // The shell was opened.
    bool connected = false;
    // The router's output since the shell opened, at most the limit asked for.
    std::string answer;
    // The SSH line of the step that failed (a refused key, a failed login), or the one that says
    // a key was seen for the first time and stored, after those that say a known-hosts file was
    // left aside (one line each, CR LF between them); empty otherwise, and when the TCP connect
    // failed.
    std::string sshLine;
};

// `routerIp` in the ssh:// form. Waits `pause` after the send; when nothing has come by then,
// up to `receiveTimeout` more for the first bytes.
SshProbeResult probeOverSsh(const std::string& routerIp, const SshLogin& login,
                            const std::string& command, std::chrono::milliseconds pause,
                            std::chrono::milliseconds receiveTimeout, std::size_t limit);
