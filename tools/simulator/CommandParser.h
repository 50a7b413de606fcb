#pragma once
// The few commands of the simulated router's command line, matched as the router does: every
// word may be shortened as long as it stays unambiguous ("sh ip acc ch").

#include <cstddef>
#include <string_view>

namespace sim {

enum class Command {
    Enable,
    Disable,
    Exit,
    TerminalLength,
    ClearAccounting,
    ShowAccounting,
    ShowCheckpoint,
};

struct ParsedCommand {
    enum class Status { Ok, Empty, Invalid, Ambiguous, Incomplete };
    Status status = Status::Empty;
    Command command = Command::Exit;
    int number = 0;              // argument of "terminal length"
    std::size_t errorColumn = 0; // where "Invalid" puts its '^' marker (0-based in the line)
};

// `privileged`: the line was typed at the "#" prompt, where "clear" and "disable" exist.
ParsedCommand parseCommand(std::string_view line, bool privileged);

} // namespace sim
