#pragma once
// The ask/answer script, as the script editor shows it, that logs in to a simulator with the
// given options and prints its checkpoint.

#include <string>

#include "tools/simulator/SimulatorOptions.h"

namespace sim {

// One "command;answer" pair per line, lines joined by CR LF, "\r" (backslash, r) ending each
// command, and the pager prompt "--More--" as the unpaired last line. Without `pagingOff` the
// "terminal length 0" line is left out and the checkpoint comes screen by screen.
// Throws std::invalid_argument when a password or the host name holds a character the script
// format cannot carry (";", CR, LF, tab or a backslash followed by r).
std::string loginScript(const SimulatorOptions& options, bool pagingOff = true);

} // namespace sim
