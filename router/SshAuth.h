#pragma once
// The SSH login, one non-blocking step at a time: the methods the settings give (a key file, a
// password; the user's ssh-agent when neither is set) in that order, until one is taken. What
// was tried and why it failed is kept for the log line, never a secret.

#include "router/SshHandles.h"
#include "router/SshLogin.h"

#include <libssh/libssh.h>

#include <cstddef>
#include <string>
#include <vector>

class SshAuth {
public:
    enum class Result { Again, LoggedIn, Failed };

    SshAuth(ssh_session session, const SshLogin& login);

    // Call again after socket activity while it says Again.
    Result step();
    // "password: the router refused it; ..." once step() said Failed.
    std::string failure() const;

private:
    enum class Method { KeyFile, Password, Agent };
    enum class Outcome { Again, LoggedIn, Next, Failed };

    Outcome tryMethod(Method method);
    // The key file's key into m_key; empty, or why it could not be had.
    std::string importKey();
    // Ends the current method with `reason`; the next one is tried.
    Outcome giveUp(std::string reason);
    static std::string nameOf(Method method);

    ssh_session m_session;
    const SshLogin& m_login;
    std::vector<Method> m_methods;
    std::size_t m_next = 0;
    bool m_askedNone = false;
    int m_offered = 0; // SSH_AUTH_METHOD_* the router lists
    SshKeyPtr m_key;
    std::vector<std::string> m_reasons;
};
