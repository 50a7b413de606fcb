#pragma once
// The per-user base directories of the XDG layout, and creating directories private to the user.

#include <filesystem>

namespace platform {

// $HOME, or the password database's entry when HOME is unset or empty; empty when neither names
// an absolute path (a relative one would put our files wherever the process happens to run).
std::filesystem::path homeDirectory();

// The directory named by `variable` when it holds an absolute path; otherwise (unset, empty or
// relative, which the XDG rules say to ignore) the home directory joined with `homeRelative`.
// Empty when there is neither.
std::filesystem::path xdgBaseDirectory(const char* variable, const char* homeRelative);

// Creates `dir` and its missing parents, each with mode 0700; directories that exist keep their
// mode. True when `dir` is a directory afterwards.
bool makePrivateDirectories(const std::filesystem::path& dir);

} // namespace platform
