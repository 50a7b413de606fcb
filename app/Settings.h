#pragma once
// Every key of the settings store in one table: where it lives, its defaults and its limits.
// The collector and both dialogs read and write through these, so a default or a limit is
// written once.

#include "platform/SettingsStore.h"
#include "router/SshLogin.h"

#include <cstdint>
#include <string>

namespace settings {

struct TextKey {
    const char* section;
    const char* key;
    // What the collector reads when the key is missing, and what a dialog shows.
    const char* collectorDefault;
    const char* dialogDefault;
};

struct IntKey {
    const char* section;
    const char* key;
    std::uint32_t defaultValue;
    // Limits a dialog shows and saves; 0..0 for none.
    std::int32_t min;
    std::int32_t max;
};

// An integer that is on or off: on only when it reads as 1 (any other value is off), written as
// 1 or 0.
struct FlagKey {
    const char* section;
    const char* key;
    bool defaultOn;
};

inline constexpr TextKey CONNECT_STRING{"Database", "ConnectString", "", ""};
// Run after each load; stored empty: none.
inline constexpr TextKey AFTER_LOAD_SQL{"Database", "AfterLoadSql", "Exec splitDataFast",
                                        "Exec splitDataFast"};
inline constexpr TextKey DB_USER{"Global", "DbUser", "", ""};
inline constexpr TextKey DB_USER_PASSWORD{"Global", "DbUserPassword", "", ""};
inline constexpr TextKey IP_ROUTER{"Global", "IProuter", "0.0.0.0", ""};
inline constexpr TextKey ROUTER_PASSWORD{"Global", "RouterPassword", "", ""};
inline constexpr TextKey ROUTER_SECRET{"Global", "RouterSecret", "", ""};
inline constexpr TextKey CMD_WAIT_ANSWER{"Global", "CmdWaitAnswer", "", ""};
inline constexpr TextKey CLEAR_COMMAND{"Global", "ClearCommand", "clear ip accounting",
                                       "clear ip accounting"};
// Where the status for monitoring goes; empty: tolvar.prom in the state folder.
inline constexpr TextKey STATUS_FILE{"Global", "StatusFile", "", ""};
// Routers at an ssh:// address: the login, and a host key fingerprint to accept alone.
inline constexpr TextKey SSH_USER{"Global", "SshUser", "", ""};
inline constexpr TextKey SSH_PASSWORD{"Global", "SshPassword", "", ""};
inline constexpr TextKey SSH_KEY_FILE{"Global", "SshKeyFile", "", ""};
inline constexpr TextKey SSH_KEY_PASSPHRASE{"Global", "SshKeyPassphrase", "", ""};
inline constexpr TextKey SSH_HOST_KEY_FINGERPRINT{"Global", "SshHostKeyFingerprint", "", ""};
inline constexpr IntKey ROUTER_ASK_TIME{"Global", "RouterAskTime", 180, 10, 3600};
// On: host names from DNS only; off: from the URL tables first.
inline constexpr FlagKey IP_RESOLVE_DNS{"Global", "IPresolveDNS", false};

// Every integer and flag key above: a value stored by hand that the dialog would refuse is
// warned about at start (SettingsWarnings).
inline constexpr const IntKey* INT_KEYS[] = {&ROUTER_ASK_TIME};
inline constexpr const FlagKey* FLAG_KEYS[] = {&IP_RESOLVE_DNS};

platform::SettingsStore& store();

std::string collectorText(const TextKey& key);
std::string dialogText(const TextKey& key);
std::uint32_t storedInt(const IntKey& key);
bool writeText(const TextKey& key, const std::string& value);
bool writeInt(const IntKey& key, std::int32_t value);
bool isOn(const FlagKey& key);
bool writeFlag(const FlagKey& key, bool on);

// A dialog's view of an integer: within the key's limits.
std::int32_t clamped(const IntKey& key, std::int64_t value);

// The poll interval the collector uses: as stored, except that a value below 1 (which would stop
// polling for good) is taken as the lower limit.
std::int32_t pollInterval();

// Names from DNS only (IP_RESOLVE_DNS is on).
bool dnsOnly();

// The SSH login to the router, for a poll and for Test Router alike: its keys are checked
// against Tolvar's own known-hosts file beside the store (private like it), then the user's.
SshLogin sshLogin();

} // namespace settings
