/*
 * Reads and writes settings through the key descriptors, which supply section, name, default and
 * limits. Each call goes to the one process-wide store and nothing is cached here, so a changed
 * value is seen at the next call.
 */
#include "app/Settings.h"

#include <algorithm>

namespace settings {

platform::SettingsStore& store() {
    return platform::SettingsStore::instance();
}

std::string collectorText(const TextKey& key) {
    return store().getProfileString(key.section, key.key, key.collectorDefault);
}

// Differs from collectorText() in the default alone: with no IProuter stored a dialog gets an
// empty text, the collector 0.0.0.0.
std::string dialogText(const TextKey& key) {
    return store().getProfileString(key.section, key.key, key.dialogDefault);
}

std::uint32_t storedInt(const IntKey& key) {
    return store().getProfileInt(key.section, key.key, key.defaultValue);
}

bool writeText(const TextKey& key, const std::string& value) {
    return store().writeProfileString(key.section, key.key, value);
}

bool writeInt(const IntKey& key, std::int32_t value) {
    return store().writeProfileInt(key.section, key.key, value);
}

bool isOn(const FlagKey& key) {
    // The default counts only when the key is missing; a stored 2 is off even for a flag that
    // defaults to on.
    return store().getProfileInt(key.section, key.key, key.defaultOn ? 1 : 0) == 1;
}

bool writeFlag(const FlagKey& key, bool on) {
    return store().writeProfileInt(key.section, key.key, on ? 1 : 0);
}

std::int32_t clamped(const IntKey& key, std::int64_t value) {
    // 0..0 means no limits; clamping to it would turn every value into 0.
    if (key.min == 0 && key.max == 0)
        return static_cast<std::int32_t>(value);
    // Clamped in 64 bits before narrowing, so a huge value ends at the limit instead of wrapping.
    // For ROUTER_ASK_TIME 5 gives 10 and 5000 gives 3600.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, key.min, key.max));
}

std::int32_t pollInterval() {
    // Stored unsigned: a negative interval written into the store reads as a huge one, and is
    // taken back to its signed value as the profile call's callers do.
    const auto interval = static_cast<std::int32_t>(storedInt(ROUTER_ASK_TIME));
    // A stored 0 gives 10, and so does 4294967291, which is -5 once signed. A stored 5 stays 5:
    // the dialog's limits are not applied here.
    return interval < 1 ? ROUTER_ASK_TIME.min : interval;
}

bool dnsOnly() {
    return isOn(IP_RESOLVE_DNS);
}

SshLogin sshLogin() {
    SshLogin login;
    login.user = collectorText(SSH_USER);
    login.password = collectorText(SSH_PASSWORD);
    login.keyFile = collectorText(SSH_KEY_FILE);
    login.keyPassphrase = collectorText(SSH_KEY_PASSPHRASE);
    login.pinnedFingerprint = collectorText(SSH_HOST_KEY_FINGERPRINT);
    // Follows the store in use, so stores in one folder share this file.
    login.knownHostsFile = (store().path().parent_path() / "known_hosts").string();
    login.userKnownHostsFile = defaultUserKnownHostsFile();
    return login;
}

} // namespace settings
