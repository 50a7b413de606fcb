/*
 * Decides whether the host key a router offers is accepted, and words the log line that goes with
 * the decision. A pinned fingerprint settles it alone; otherwise the key is compared with the
 * entries already read from the two known-hosts files. A match accepts, a differing entry refuses,
 * and a key for a router without entries is accepted and appended to Tolvar's own file.
 * SshChannel::open runs the check after the key exchange and before the login, so a refusal ends
 * the connection before any credentials are used.
 */
#include "router/SshHostKeys.h"

#include "platform/FdIo.h"
#include "platform/OwnFile.h"
#include "platform/Trim.h"
#include "router/SshHandles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The base64 part alone, without the "SHA256:" label and the padding some tools print.
std::string fingerprintBody(std::string text) {
    // Trimmed first, as the label is only looked for at the very start: " SHA256:abc= " comes out
    // as "abc".
    text = std::string(platform::trimWhite(text));
    if (text.rfind("SHA256:", 0) == 0)
        text.erase(0, 7);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

// The entry libssh would write for this session's key: "host type base64".
std::optional<std::string> exportedEntry(ssh_session session) {
    char* raw = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &raw) != SSH_OK || !raw)
        return std::nullopt;
    // The handle takes over libssh's string, so it must live until the copy is made; the trim
    // removes the line end libssh puts after the entry.
    const SshStringPtr entry(raw);
    return std::string(platform::trimWhite(entry.get()));
}

// Splits at white space and stops after three fields, so whatever follows the key is ignored. A
// shorter line gives fewer fields, which the caller has to check before it indexes them.
std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string field; out.size() < 3 && in >> field;)
        out.push_back(field);
    return out;
}

// Serves the log line only: a stored key that libssh cannot parse yields a phrase in place of the
// fingerprint, and the refusal it is part of stands either way.
std::string fingerprintOf(const KnownEntry& entry) {
    ssh_key raw = nullptr;
    if (ssh_pki_import_pubkey_base64(entry.base64.c_str(),
                                     ssh_key_type_from_name(entry.type.c_str()), &raw) != SSH_OK)
        return "an unreadable " + entry.type + " key";
    const SshKeyPtr key(raw);
    return sha256Fingerprint(key.get());
}

// Appends `line` to Tolvar's file, which only the user may read (0600, like the settings).
bool appendEntry(const std::string& path, const std::string& line, std::string& why) {
    std::error_code ec;
    // The error code is there to keep this from throwing and is not looked at: if the directory is
    // still missing, the open below fails and supplies the reason.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    platform::OwnFile file = platform::openOwnFile(path, O_WRONLY | O_APPEND | O_CREAT);
    if (!file.fd) {
        why = file.refusal.empty() ? std::strerror(file.error) : file.refusal;
        return false;
    }
    ::fchmod(file.fd.get(), S_IRUSR | S_IWUSR);
    const std::string text = line + "\n";
    const bool written = platform::writeAll(file.fd.get(), text) == text.size();
    if (!written)
        why = std::strerror(errno);
    // Some file systems report a failed write only at close, so the entry counts as stored only
    // when both succeed. After a failed write the reason is already kept, and a failing close does
    // not replace it.
    const bool closed = file.fd.close();
    if (written && !closed)
        why = std::strerror(errno);
    return written && closed;
}

// `file` is whatever holds the expected key: the path of a known-hosts file or, for a pinned key,
// the name of the setting.
std::string changedLine(const std::string& router, const std::string& offered,
                        const std::string& stored, const std::string& file) {
    return router + " :SSH host key changed: the router offers " + offered + ", " + file +
           " holds " + stored +
           " for it. No login was made and nothing was sent. If the router's key was renewed, "
           "delete its line from " +
           file + " (or check the new key and store it there)";
}

} // namespace

std::string sha256Fingerprint(ssh_key key) {
    unsigned char* hash = nullptr;
    std::size_t length = 0;
    if (!key || ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return {};
    // The hash is released right after this call, before the result is tested, so neither way out
    // leaks it.
    char* raw = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    if (!raw)
        return {};
    const SshStringPtr text(raw);
    // Label and padding are stripped and one label put back, so that fingerprints shown in log
    // lines have the same form as a pinned one printed by changedLine.
    return "SHA256:" + fingerprintBody(text.get());
}

// Needs a finished key exchange, as the session has no server key before. The caller logs the line
// as an error when the key is refused and as a notice when it is accepted.
HostKeyCheck checkHostKey(ssh_session session, const std::string& router, const SshLogin& login,
                          const KnownHosts& known) {
    HostKeyCheck check;
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || !raw) {
        check.logLine = router + " :SSH host key of the router could not be read";
        return check;
    }
    const SshKeyPtr key(raw);
    const std::string offered = sha256Fingerprint(key.get());
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    // For the first-contact lines only; comparisons use the type name from the exported entry.
    const std::string typeName = type ? type : "unknown";

    // With a pin set, the known-hosts entries are not consulted and nothing is stored, whichever
    // way it goes. A pin of white space alone counts as none.
    if (!platform::trimWhite(login.pinnedFingerprint).empty()) {
        if (fingerprintBody(login.pinnedFingerprint) == fingerprintBody(offered)) {
            check.accepted = true;
        } else {
            check.logLine =
                changedLine(router, offered, "SHA256:" + fingerprintBody(login.pinnedFingerprint),
                            "Global/SshHostKeyFingerprint");
        }
        return check;
    }

    // Exported so that the offered key is spelt as known-hosts lines spell it: type and base64 can
    // then be compared as plain text.
    const std::optional<std::string> entry = exportedEntry(session);
    const std::vector<std::string> entryFields =
        entry ? fields(*entry) : std::vector<std::string>();
    if (entryFields.size() != 3) {
        check.logLine = router + " :SSH host key of the router could not be checked";
        return check;
    }
    // The first field, the host as libssh writes it, is left out; a new line is stored under
    // known.host.
    const KnownEntry ours{entryFields[1], entryFields[2]};
    const auto isOffered = [&](const KnownEntry& stored) {
        return stored.type == ours.type && stored.base64 == ours.base64;
    };
    // The stored key shown as the one that differs: of the same type when there is one.
    const auto differing = [&](const std::vector<KnownEntry>& stored) {
        // With ssh-ed25519 and ssh-rsa stored and another ssh-rsa key offered, the stored ssh-rsa
        // key is shown. Without one of the same type it is the first entry, so the list must not
        // be empty; both callers test that.
        const auto sameType = std::find_if(
            stored.begin(), stored.end(), [&](const KnownEntry& e) { return e.type == ours.type; });
        return fingerprintOf(sameType != stored.end() ? *sameType : stored.front());
    };

    // Matches are sought in both files before any difference counts: a router may have several
    // keys stored, and one that fits is enough even if the other file holds a different one.
    if (std::any_of(known.ours.begin(), known.ours.end(), isOffered) ||
        std::any_of(known.users.begin(), known.users.end(), isOffered)) {
        check.accepted = true;
        return check;
    }
    // Any entry left at this point differs, if only in type: a router stored with ssh-rsa alone
    // that now offers ssh-ed25519 is refused too. Tolvar's file is named first when both hold
    // entries.
    if (!known.ours.empty()) {
        check.logLine = changedLine(router, offered, differing(known.ours), login.knownHostsFile);
        return check;
    }
    if (!known.users.empty()) {
        check.logLine =
            changedLine(router, offered, differing(known.users), login.userKnownHostsFile);
        return check;
    }
    // A file that others may have written, or that Tolvar could not read whole, can neither
    // vouch for a key nor tell a changed key from a new one.
    if (!known.oursUntrusted.empty()) {
        // Reached only when neither list has an entry for the router. If the user's file vouched
        // for the key, it was accepted above, and SshChannel::open notes the unused file instead.
        check.logLine = router + " :SSH host key not checked: " + known.oursUntrusted +
                        ". No login was made and nothing was sent. Make it a file of your own "
                        "that only you may write (or remove it), or pin the router's key in "
                        "Global/SshHostKeyFingerprint";
        return check;
    }

    // First contact: trusted, and remembered, so that a later change is seen.
    check.accepted = true;
    // The key is already accepted here, so a failed store changes only the log line. With no entry
    // written, the next poll meets the router as a first contact again.
    std::string why;
    // Under the name it is looked up by at the next poll.
    if (appendEntry(login.knownHostsFile, known.host + " " + ours.type + " " + ours.base64, why))
        check.logLine = router + " :SSH host key seen for the first time, stored in " +
                        login.knownHostsFile + ": " + typeName + " " + offered +
                        " (compare it with the router's own key)";
    else
        check.logLine = router + " :SSH host key seen for the first time (" + typeName + " " +
                        offered + ") could not be stored in " + login.knownHostsFile + ": " + why;
    return check;
}
