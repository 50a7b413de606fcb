#pragma once
// Opening a file in one of our folders as untrusted: never through a symbolic link at its last
// component, never blocking (a FIFO or a device named like our file), and only when it is a
// regular file owned by the user running Tolvar. Anything else is left alone, and the caller
// gets one sentence saying why.

#include "platform/UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace platform {

struct OwnFile {
    UniqueFd fd;
    // Set when the file exists but is not ours to touch; empty for a plain failure (a missing
    // file, no permission), where errno tells.
    std::string refusal;
    // errno of the failed open, 0 when it succeeded or was refused after opening.
    int error = 0;
};

// `flags` as for open(2) (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC are added); `mode` for O_CREAT.
OwnFile openOwnFile(const std::string& path, int flags, mode_t mode = 0600);

// The same test for a file found at `path` without opening it: empty when it is a regular file
// of ours or missing, else why not.
std::string whyNotOwnFile(const std::string& path);

} // namespace platform
