#pragma once
// The settings store: an INI file private to the user, with the semantics of the classic profile
// calls. Sections and keys compare without regard to case; values are single lines taken verbatim
// (';', ',', '=' and quotes are part of the value). Every write replaces the file atomically.

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

class SettingsStore {
public:
    // The store at `path`; its directory is created 0700 on the first write.
    explicit SettingsStore(std::filesystem::path path);

    // $XDG_CONFIG_HOME/tolvar/tolvar.ini (default ~/.config/tolvar/tolvar.ini).
    static std::filesystem::path defaultPath();
    // The process-wide store, at defaultPath() unless a test installed another path first.
    static SettingsStore& instance();
    static void setInstancePath(std::filesystem::path path);

    const std::filesystem::path& path() const { return m_path; }

    std::string getProfileString(const std::string& section, const std::string& key,
                                 const std::string& def = {}) const;
    // The stored integer as an unsigned 32-bit value, or the default when missing.
    std::uint32_t getProfileInt(const std::string& section, const std::string& key,
                                std::uint32_t def) const;
    bool writeProfileString(const std::string& section, const std::string& key,
                            const std::string& value);
    bool writeProfileInt(const std::string& section, const std::string& key, int value);

private:
    std::filesystem::path m_path;
};

} // namespace platform
