#pragma once
// What an SSH login needs besides the address: the credentials and where host keys are kept.
// The collector fills it from the settings store; secrets in here never reach a log line.

#include <string>

struct SshLogin {
    // The user when the ssh:// address names none (the local login name when this is empty too).
    std::string user;
    std::string password;
    std::string keyFile;
    std::string keyPassphrase;
    // "SHA256:..." as ssh-keygen -lf prints it: when set, the only host key accepted.
    std::string pinnedFingerprint;
    // Tolvar's own known-hosts file, where keys seen for the first time are stored.
    std::string knownHostsFile;
    // The user's ~/.ssh/known_hosts, read only.
    std::string userKnownHostsFile;
};

// ~/.ssh/known_hosts of the user running the program; empty without a home folder.
std::string defaultUserKnownHostsFile();
