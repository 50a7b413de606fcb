/*
 * Hands a parent window to unixODBC as the address of an ODBCINSTWND record the object owns, and
 * separately predicts whether a connect could show a prompt. The prediction looks at the
 * environment, then odbcinst.ini, then plug-in files on disk, and stops at the first hit. It loads
 * no plug-in, so a hit means only that a prompt is possible.
 */
#include "platform/OdbcPromptWindow.h"

#include <odbcinst.h>

#include <array>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {
namespace {

// Where unixODBC's loader looks for its default plug-in: the library search path and the folder
// of the driver manager itself.
std::vector<std::filesystem::path> pluginFolders() {
    std::vector<std::filesystem::path> folders;
    for (const char* variable : {"LTDL_LIBRARY_PATH", "LD_LIBRARY_PATH"}) {
        const char* value = std::getenv(variable);
        for (std::string rest = value ? value : ""; !rest.empty();) {
            const std::size_t colon = rest.find(':');
            // Empty entries are skipped: "/a::/b" gives /a, then an empty entry with its colon at
            // 0, then /b.
            if (colon != 0)
                folders.emplace_back(rest.substr(0, colon));
            rest = colon == std::string::npos ? std::string() : rest.substr(colon + 1);
        }
    }
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&SQLGetPrivateProfileString), &info) && info.dli_fname)
        folders.push_back(std::filesystem::path(info.dli_fname).parent_path());
    for (const char* folder : {"/lib", "/usr/lib", "/usr/local/lib", "/lib64", "/usr/lib64"})
        folders.emplace_back(folder);
    return folders;
}

} // namespace

struct OdbcPromptWindow::Record {
    ODBCINSTWND window{};
};

OdbcPromptWindow::OdbcPromptWindow(std::uintptr_t nativeWindow)
    : m_record(std::make_unique<Record>()) {
    m_record->window.szUI[0] = '\0';
    m_record->window.hWnd = reinterpret_cast<HWND>(nativeWindow);
}

// Defined here because unique_ptr needs the complete Record to delete it.
OdbcPromptWindow::~OdbcPromptWindow() = default;

std::uintptr_t OdbcPromptWindow::handle() const {
    // The record's address, so not 0 even when the native window is 0.
    return reinterpret_cast<std::uintptr_t>(&m_record->window);
}

bool OdbcPromptWindow::promptConfigured() {
    // A variable that is set but empty counts as not set.
    if (const char* named = std::getenv("ODBCINSTUI"); named && *named)
        return true;
    std::array<char, 1024> named{};
    if (SQLGetPrivateProfileString("ODBC", "ODBCINSTUI", "", named.data(),
                                   static_cast<int>(named.size()), "odbcinst.ini") > 0 &&
        named[0] != '\0')
        return true;
    // The names unixODBC's releases have given their default Qt plug-in.
    for (const std::filesystem::path& folder : pluginFolders())
        for (const char* name : {"libodbcinstQ5.so", "odbcinstQ5.so", "libodbcinstQ4.so",
                                 "libodbcinstQ5.so.1", "libodbcinstQ4.so.1"}) {
            // With the error code, a folder that cannot be examined counts as a miss instead of
            // throwing.
            std::error_code error;
            if (std::filesystem::exists(folder / name, error))
                return true;
        }
    return false;
}

} // namespace platform
