/*
 * Decides whether the host key a router offers is accepted, and words the log line for it. A
 * pinned fingerprint settles the matter alone. Without one, the key in its exported "host type
 * base64" form is compared as text with Tolvar's file, then looked up by libssh in the user's
 * file. A match in either file outweighs a differing entry in the other, and a differing entry
 * without a match means refusal. A key that neither lookup settles is accepted and appended to
 * Tolvar's file.
 */
#include "router/SshHostKeys.h"

#include "router/SshHandles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A known-hosts file is ours to read but not to trust: a huge one is read no further.
constexpr std::streamsize KNOWN_HOSTS_READ_LIMIT = 4 * 1024 * 1024;

std::string trimmed(const std::string& text) {
    const auto white = " \t\r\n\v\f";
    const std::size_t begin = text.find_first_not_of(white);
    if (begin == std::string::npos)
        return {};
    return text.substr(begin, text.find_last_not_of(white) - begin + 1);
}

// The base64 part alone, without the "SHA256:" label and the padding some tools print.
std::string fingerprintBody(std::string text) {
    // Both sides of a comparison pass through here, so " SHA256:abc= " and "abc" count as the same
    // fingerprint. The label is matched in this exact case.
    text = trimmed(text);
    if (text.rfind("SHA256:", 0) == 0)
        text.erase(0, 7);
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    return text;
}

struct KnownEntry {
    std::string type;
    std::string base64;
};

// The entry libssh would write for this session's key: "host type base64".
std::optional<std::string> exportedEntry(ssh_session session) {
    char* raw = nullptr;
    if (ssh_session_export_known_hosts_entry(session, &raw) != SSH_OK || !raw)
        return std::nullopt;
    const SshStringPtr entry(raw);
    return trimmed(entry.get());
}

// Splits at white space and stops after three fields, so a comment that follows the base64 part is
// ignored. A shorter line gives fewer fields, which callers check before they index.
std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string field; out.size() < 3 && in >> field;)
        out.push_back(field);
    return out;
}

bool namesHost(const std::string& hosts, const std::string& host) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = hosts.find(',', start);
        if (hosts.compare(start, comma == std::string::npos ? std::string::npos : comma - start,
                          host) == 0)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

// The keys Tolvar's own file holds for `host`, in plain (unhashed) entries as it writes them.
std::vector<KnownEntry> storedKeys(const std::string& path, const std::string& host) {
    std::vector<KnownEntry> found;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::streamsize read = 0;
    // The limit is tested before each line, so the line that crosses it is still used. A file that
    // cannot be opened gives an empty list, the same as a file without this host.
    while (read < KNOWN_HOSTS_READ_LIMIT && std::getline(in, line)) {
        read += static_cast<std::streamsize>(line.size()) + 1;
        const std::string text = trimmed(line);
        // Comments and "@" marker lines are passed over: their first field is not a host list.
        if (text.empty() || text[0] == '#' || text[0] == '@')
            continue;
        const std::vector<std::string> f = fields(text);
        if (f.size() == 3 && namesHost(f[0], host))
            found.push_back({f[1], f[2]});
    }
    return found;
}

// The result only goes into a log line, so an entry that cannot be decoded yields a description in
// place of a fingerprint.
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
    // An error here is not reported by itself: if the folder is still missing, the open below
    // fails and gives the reason.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // O_APPEND keeps the entries already there, and O_NOFOLLOW makes the open fail when the last
    // path component is a symbolic link. The mode given here applies only to a file being created,
    // so fchmod sets it for an existing one too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    const std::string text = line + "\n";
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written)
        why = std::strerror(errno);
    // The write's error text is taken before this call, which may change errno. A failed close
    // counts as a failed store, since some file systems report a write error only then.
    const bool closed = ::close(fd) == 0;
    if (written && !closed)
        why = std::strerror(errno);
    return written && closed;
}

enum class Lookup { Known, Changed, Unknown };

struct UserFileResult {
    Lookup lookup = Lookup::Unknown;
    std::string storedFingerprint;
};

// The user's own file may hash its host names; libssh reads it as ssh does.
UserFileResult lookUpUserFile(ssh_session session, const std::string& path) {
    UserFileResult result;
    if (path.empty() || !std::filesystem::is_regular_file(path))
        return result;
    // Both options get the same path, so that libssh consults this file alone and not its default
    // user and system-wide ones. The session keeps these settings afterwards.
    ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, path.c_str());
    ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, path.c_str());
    ssh_knownhosts_entry* raw = nullptr;
    const ssh_known_hosts_e state = ssh_session_get_known_hosts_entry(session, &raw);
    if (state == SSH_KNOWN_HOSTS_OK) {
        result.lookup = Lookup::Known;
    } else if (state == SSH_KNOWN_HOSTS_CHANGED || state == SSH_KNOWN_HOSTS_OTHER) {
        // OTHER means the file knows the host only by a key of another type. It is treated like a
        // changed key, so a new key type is not taken for a first contact.
        result.lookup = Lookup::Changed;
        result.storedFingerprint =
            raw && raw->publickey ? sha256Fingerprint(raw->publickey) : std::string("another key");
    }
    // The entry belongs to this function, so its fingerprint must be copied out before this call.
    if (raw)
        ssh_knownhosts_entry_free(raw);
    return result;
}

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
    char* raw = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    // Freed before the text is checked, so that the hash is released on both paths.
    ssh_clean_pubkey_hash(&hash);
    if (!raw)
        return {};
    const SshStringPtr text(raw);
    // libssh's text may carry its own label; stripping it first leaves exactly one.
    return "SHA256:" + fingerprintBody(text.get());
}

HostKeyCheck checkHostKey(ssh_session session, const std::string& router, const SshLogin& login) {
    HostKeyCheck check;
    ssh_key raw = nullptr;
    if (ssh_get_server_publickey(session, &raw) != SSH_OK || !raw) {
        check.logLine = router + " :SSH host key of the router could not be read";
        return check;
    }
    const SshKeyPtr key(raw);
    const std::string offered = sha256Fingerprint(key.get());
    const char* type = ssh_key_type_to_char(ssh_key_type(key.get()));
    const std::string typeName = type ? type : "unknown";

    // With a pin set, neither known-hosts file is read or written, whatever the result.
    if (!trimmed(login.pinnedFingerprint).empty()) {
        if (fingerprintBody(login.pinnedFingerprint) == fingerprintBody(offered)) {
            check.accepted = true;
        } else {
            check.logLine =
                changedLine(router, offered, "SHA256:" + fingerprintBody(login.pinnedFingerprint),
                            "Global/SshHostKeyFingerprint");
        }
        return check;
    }

    const std::optional<std::string> entry = exportedEntry(session);
    const std::vector<std::string> entryFields =
        entry ? fields(*entry) : std::vector<std::string>();
    // Without all three fields there is nothing to look up or store, so the key is refused.
    if (entryFields.size() != 3) {
        check.logLine = router + " :SSH host key of the router could not be checked";
        return check;
    }
    const std::string& host = entryFields[0];
    const KnownEntry ours{entryFields[1], entryFields[2]};

    // The first differing entry is only remembered, because a later line may still match. If the
    // file holds an ed25519 key and then the offered RSA key for this host, the second line
    // accepts it. With the ed25519 line alone, the user's file must know the RSA key, or it is
    // refused.
    std::optional<KnownEntry> differing;
    for (const KnownEntry& stored : storedKeys(login.knownHostsFile, host)) {
        if (stored.type == ours.type && stored.base64 == ours.base64) {
            check.accepted = true;
            return check;
        }
        if (!differing)
            differing = stored;
    }
    const UserFileResult user = lookUpUserFile(session, login.userKnownHostsFile);
    if (user.lookup == Lookup::Known) {
        check.accepted = true;
        return check;
    }
    if (differing) {
        check.logLine =
            changedLine(router, offered, fingerprintOf(*differing), login.knownHostsFile);
        return check;
    }
    if (user.lookup == Lookup::Changed) {
        check.logLine =
            changedLine(router, offered, user.storedFingerprint, login.userKnownHostsFile);
        return check;
    }

    // First contact: trusted, and remembered, so that a later change is seen.
    check.accepted = true;
    // A failed store changes only the log line: the key stays accepted, and the next connection
    // finds no entry for it in this file either.
    std::string why;
    if (appendEntry(login.knownHostsFile, *entry, why))
        check.logLine = router + " :SSH host key seen for the first time, stored in " +
                        login.knownHostsFile + ": " + typeName + " " + offered +
                        " (compare it with the router's own key)";
    else
        check.logLine = router + " :SSH host key seen for the first time (" + typeName + " " +
                        offered + ") could not be stored in " + login.knownHostsFile + ": " + why;
    return check;
}
