#pragma once
// The settings store: an INI file private to the user, with the semantics of the classic profile
// calls. Sections and keys compare without regard to case; values are single lines taken verbatim
// (';', ',', '=' and quotes are part of the value). Every write replaces the file atomically.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

class SettingsStore {
public:
    // The store at `path`; its directory is created 0700 on the first write.
    explicit SettingsStore(std::filesystem::path path);

    // $XDG_CONFIG_HOME/tolvar/NAME.ini (default ~/.config/tolvar/NAME.ini).
    static std::filesystem::path pathFor(const std::string& name);
    // pathFor("tolvar"): the store of an installed Tolvar.
    static std::filesystem::path defaultPath();
    // The process-wide store, at defaultPath() unless a test installed another path first.
    static SettingsStore& instance();
    static void setInstancePath(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }

    std::string getProfileString(const std::string& section, const std::string& key,
                                 const std::string& def = {}) const;
    // The stored integer as an unsigned 32-bit value, or the default when missing or empty. Read
    // as the classic call reads it: blanks, a sign, the leading digits; modulo 2^32, so "-1" is
    // 4294967295, and text without digits is 0.
    std::uint32_t getProfileInt(const std::string& section, const std::string& key,
                                std::uint32_t def) const;
    // False, with the store untouched, for a value holding CR, LF or NUL (callers encode line
    // breaks), a name that could not be read back, a store that exists but cannot be read, or a
    // failed write. The store's other lines are kept as they are.
    bool writeProfileString(const std::string& section, const std::string& key,
                            const std::string& value);
    bool writeProfileInt(const std::string& section, const std::string& key, int value);

    // What is wrong with a store that exists: it cannot be read (not a file of ours, no
    // permission) or does not parse; a sentence naming the file. Nothing for a good or a
    // missing store.
    std::optional<std::string> problem() const;

private:
    std::filesystem::path m_path;
};

} // namespace platform
