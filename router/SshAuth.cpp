/*
 * Works through a list of login methods against the router, keeping its place between calls.
 * step() first asks without a method to learn what the router takes, then hands the current method
 * to tryMethod(); a refusal goes through giveUp(), which notes the reason and moves on, while a
 * broken connection ends the login. When libssh says to come back later, nothing advances, and the
 * next step() repeats the same request. failure() joins the noted reasons.
 */
#include "router/SshAuth.h"

#include "router/SshFile.h"

#include <cstdlib>
#include <string.h>

namespace {

// A private key is a few KiB (an RSA key of 16384 bits in OpenSSH's form, 13 KiB).
constexpr std::size_t KEY_FILE_LIMIT = 64 * 1024;

} // namespace

// Keeps a reference to `login`, which must outlive this object. The agent is listed only when both
// settings are empty, so a refused password never falls back to it.
SshAuth::SshAuth(ssh_session session, const SshLogin& login) : m_session(session), m_login(login) {
    if (!m_login.keyFile.empty())
        m_methods.push_back(Method::KeyFile);
    if (!m_login.password.empty())
        m_methods.push_back(Method::Password);
    if (m_methods.empty())
        m_methods.push_back(Method::Agent);
}

std::string SshAuth::nameOf(Method method) {
    switch (method) {
    case Method::KeyFile:
        return "key file";
    case Method::Password:
        return "password";
    case Method::Agent:
        return "ssh-agent";
    }
    return {};
}

SshAuth::Outcome SshAuth::giveUp(std::string reason) {
    // The name is taken before m_next moves on, as m_next still points at the method that failed.
    m_reasons.push_back(nameOf(m_methods[m_next]) + ": " + std::move(reason));
    m_key.reset();
    ++m_next;
    return Outcome::Next;
}

std::string SshAuth::importKey() {
    // Read here, as every file is; libssh is given the text, never the path.
    std::string text;
    const SshFileRead read =
        readSshFile(m_login.keyFile, SshFileOwner::Named, KEY_FILE_LIMIT, text);
    if (read.result == SshFileRead::Result::Missing)
        return m_login.keyFile + " cannot be read: it does not exist";
    if (!read.whole())
        return read.why;
    ssh_key raw = nullptr;
    const char* passphrase =
        m_login.keyPassphrase.empty() ? nullptr : m_login.keyPassphrase.c_str();
    const int imported =
        ssh_pki_import_privkey_base64(text.c_str(), passphrase, nullptr, nullptr, &raw);
    ::explicit_bzero(text.data(), text.size());
    // The text is wiped before this check, so a failed import leaves no key in `text` either.
    if (imported != SSH_OK || !raw)
        return m_login.keyFile + " is no private key, or Global/SshKeyPassphrase does not open it";
    m_key.reset(raw);
    return {};
}

SshAuth::Result SshAuth::step() {
    if (!m_askedNone) {
        // Asking with no method first gives the router's list of methods.
        const int rc = ssh_userauth_none(m_session, nullptr);
        // m_askedNone is still false here, so the next call asks the same question again.
        if (rc == SSH_AUTH_AGAIN)
            return Result::Again;
        if (rc == SSH_AUTH_SUCCESS)
            return Result::LoggedIn;
        if (rc == SSH_AUTH_ERROR) {
            m_reasons.push_back(std::string("the connection failed: ") + ssh_get_error(m_session));
            return Result::Failed;
        }
        m_askedNone = true;
        m_offered = ssh_userauth_list(m_session, nullptr);
    }
    // Each turn either returns or follows a giveUp(), which raised m_next, so the loop ends.
    while (m_next < m_methods.size()) {
        switch (tryMethod(m_methods[m_next])) {
        case Outcome::Again:
            return Result::Again;
        case Outcome::LoggedIn:
            return Result::LoggedIn;
        case Outcome::Failed:
            return Result::Failed;
        case Outcome::Next:
            break;
        }
    }
    return Result::Failed;
}

SshAuth::Outcome SshAuth::tryMethod(Method method) {
    const int wanted =
        method == Method::Password ? SSH_AUTH_METHOD_PASSWORD : SSH_AUTH_METHOD_PUBLICKEY;
    // Key file and agent share the public key bit. A router that lists only passwords thus ends
    // the key file method before the file is read.
    if (!(m_offered & wanted))
        return giveUp(method == Method::Password ? "the router takes no passwords"
                                                 : "the router takes no keys");
    int rc = SSH_AUTH_ERROR;
    switch (method) {
    case Method::KeyFile:
        // A key imported before an Again is still held, so the file is not read twice.
        if (!m_key) {
            const std::string why = importKey();
            if (!why.empty())
                return giveUp(why);
        }
        rc = ssh_userauth_publickey(m_session, nullptr, m_key.get());
        break;
    case Method::Password:
        rc = ssh_userauth_password(m_session, nullptr, m_login.password.c_str());
        break;
    case Method::Agent: {
        const char* agent = std::getenv("SSH_AUTH_SOCK");
        if (!agent || !*agent)
            return giveUp("no password or key file is set, and no ssh-agent runs (SSH_AUTH_SOCK)");
        rc = ssh_userauth_agent(m_session, nullptr);
        break;
    }
    }
    switch (rc) {
    case SSH_AUTH_AGAIN:
        return Outcome::Again;
    case SSH_AUTH_SUCCESS:
        return Outcome::LoggedIn;
    case SSH_AUTH_PARTIAL:
        return giveUp("the router wants a further method after it");
    case SSH_AUTH_DENIED:
        return giveUp(method == Method::Agent ? "the router refused every key of the agent"
                                              : "the router refused it");
    default:
        // m_next stays where it is: over a broken connection no further method could succeed.
        m_reasons.push_back(nameOf(method) +
                            ": the connection failed: " + ssh_get_error(m_session));
        return Outcome::Failed;
    }
}

std::string SshAuth::failure() const {
    std::string text;
    for (const std::string& reason : m_reasons)
        text += (text.empty() ? "" : "; ") + reason;
    return text;
}
