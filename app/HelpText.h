#pragma once
// What `tolvar --help` prints: the usage, then the settings store this run would use and where
// the README is, so that an operator finds both without reading the sources.

#include <filesystem>
#include <string>

std::string helpText(const std::string& program, const std::filesystem::path& settingsPath,
                     const std::string& exePath);

// The README of the executable at `exePath`: an installed one's share/doc/tolvar/README.md, a
// build folder's in the sources above it, else the package's; empty when none is there.
std::string readmeFor(const std::string& exePath);
