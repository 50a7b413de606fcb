/*
 * Builds the help text from the usage, the settings path handed in and a README looked up near the
 * executable. The code here only queries the file system, and a failed query changes the wording
 * instead of stopping the output.
 */
#include "app/HelpText.h"

#include "app/CommandLine.h"
#include "platform/ExecutablePaths.h"

namespace {

// The error_code overload keeps a failed lookup from throwing; such a path counts as no file.
bool isFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::string readmeFor(const std::string& exePath) {
    const std::filesystem::path dir = platform::derivePaths(exePath).exeDir;
    // The first hit wins, so a README belonging to this executable goes before the package's. With
    // exeDir /opt/t/bin the first try is /opt/t/share/doc/tolvar/README.md.
    for (const std::filesystem::path& candidate :
         {dir / "../share/doc/tolvar/README.md", dir / "../README.md",
          std::filesystem::path("/usr/share/doc/tolvar/README.md")})
        if (isFile(candidate))
            return candidate.lexically_normal().string();
    return {};
}

std::string helpText(const std::string& program, const std::filesystem::path& settingsPath,
                     const std::string& exePath) {
    std::error_code ec;
    // The link itself is looked at, so a dangling one counts as there.
    const bool there = std::filesystem::symlink_status(settingsPath, ec).type() !=
                       std::filesystem::file_type::not_found;
    const std::string readme = readmeFor(exePath);
    return usageText(program) + "\nSettings store: " + settingsPath.string() +
           (there ? "" : " (not there yet: every setting has its default)") +
           "\nMore in the manual page " + program + "(1) and in the README" +
           (readme.empty() ? std::string(" of Tolvar's sources") : ": " + readme) + "\n";
}
