#pragma once
// Tolvar starting again in its own process after a clean shutdown: the same program with the
// same arguments, so the same instance and options. The new program replaces this one (exec), so
// everything this one held with close-on-exec, the spool lock above all, is let go before the
// new one runs: it takes the lock as any start does.

#include <string>
#include <vector>

namespace platform {

// Runs `command` (argv[0] first, as the program was started) again in this process. Returns only
// when that failed, with errno set.
void startAgain(const std::vector<std::string>& command);

} // namespace platform
