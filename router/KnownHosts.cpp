#include "router/KnownHosts.h"

#include "platform/Trim.h"
#include "router/SshFile.h"
#include "router/SshHandles.h"

#include <libssh/libssh.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

// libssh 0.10's default host key algorithms, in its order. It would put the types the files
// store for the router first, reading them itself; it is given this list in that order instead.
constexpr const char* DEFAULT_HOST_KEY_ALGORITHMS[] = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp521",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "rsa-sha2-512",
    "rsa-sha2-256",
};

std::vector<std::string> fields(std::string_view line) {
    std::istringstream in{std::string(line)};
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

bool skipped(std::string_view text) {
    // Markers (@cert-authority, @revoked) are not understood: such a line is no stored key.
    return text.empty() || text[0] == '#' || text[0] == '@';
}

// Tolvar's own file holds plain entries, as it writes them: "host type base64".
void takeOurLine(std::string_view line, const std::string& host, std::vector<KnownEntry>& found) {
    const std::string_view text = platform::trimWhite(line);
    if (skipped(text))
        return;
    const std::vector<std::string> f = fields(text);
    if (f.size() == 3 && namesHost(f[0], host))
        found.push_back({f[1], f[2]});
}

// The user's file may hash its host names or name them by patterns: libssh matches the line.
void takeUsersLine(std::string_view line, const std::string& host, std::vector<KnownEntry>& found) {
    std::string text(platform::trimWhite(line));
    if (skipped(text))
        return;
    // ssh separates the fields by any white space, libssh by spaces alone.
    std::replace(text.begin(), text.end(), '\t', ' ');
    ssh_knownhosts_entry* raw = nullptr;
    if (ssh_known_hosts_parse_line(host.c_str(), text.c_str(), &raw) != SSH_OK || !raw) {
        if (raw)
            ssh_knownhosts_entry_free(raw);
        return;
    }
    char* b64 = nullptr;
    const char* type =
        raw->publickey ? ssh_key_type_to_char(ssh_key_type(raw->publickey)) : nullptr;
    if (type && ssh_pki_export_pubkey_base64(raw->publickey, &b64) == SSH_OK && b64) {
        const SshStringPtr owned(b64);
        found.push_back({type, b64});
    }
    ssh_knownhosts_entry_free(raw);
}

// The signature algorithms a stored key of `type` can sign the key exchange with.
std::vector<std::string> algorithmsOf(const std::string& type) {
    if (type == "ssh-rsa")
        return {"rsa-sha2-512", "rsa-sha2-256"};
    return {type};
}

} // namespace

std::string knownHostsName(const std::string& host, std::uint16_t port) {
    std::string name = host;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (port == 0 || port == 22)
        return name;
    return "[" + name + "]:" + std::to_string(port);
}

KnownHosts readKnownHosts(const SshLogin& login, const std::string& host, std::uint16_t port) {
    KnownHosts known;
    known.host = knownHostsName(host, port);
    const SshFileRead ours = readSshFileLines(
        login.knownHostsFile, SshFileOwner::Ours, KNOWN_HOSTS_LINE_LIMIT, KNOWN_HOSTS_READ_LIMIT,
        [&](std::string_view line) { takeOurLine(line, known.host, known.ours); });
    if (!ours.whole() && ours.result != SshFileRead::Result::Missing) {
        known.oursUntrusted = ours.why;
        known.ours.clear();
    }
    if (login.userKnownHostsFile.empty())
        return known;
    const SshFileRead users =
        readSshFileLines(login.userKnownHostsFile, SshFileOwner::Users, KNOWN_HOSTS_LINE_LIMIT,
                         KNOWN_HOSTS_READ_LIMIT, [&](std::string_view line) {
                             takeUsersLine(line, known.host, known.users);
                         });
    switch (users.result) {
    case SshFileRead::Result::Whole:
    case SshFileRead::Result::Missing:
        break;
    case SshFileRead::Result::LongLine:
    case SshFileRead::Result::TooLong:
        known.usersNote = users.why + "; read no further, the keys before that are used";
        break;
    case SshFileRead::Result::Refused:
    case SshFileRead::Result::Failed:
        known.users.clear();
        known.usersNote = users.why + "; not used for host keys";
        break;
    }
    return known;
}

std::string preferredHostKeyAlgorithms(const KnownHosts& known) {
    std::vector<std::string> stored;
    for (const auto* entries : {&known.ours, &known.users})
        for (const KnownEntry& entry : *entries)
            for (std::string& algorithm : algorithmsOf(entry.type))
                stored.push_back(std::move(algorithm));
    if (stored.empty())
        return {};
    std::string first;
    std::string rest;
    for (const char* algorithm : DEFAULT_HOST_KEY_ALGORITHMS) {
        std::string& list =
            std::find(stored.begin(), stored.end(), algorithm) != stored.end() ? first : rest;
        list += (list.empty() ? "" : ",") + std::string(algorithm);
    }
    return first.empty() || rest.empty() ? first + rest : first + "," + rest;
}
