#pragma once
// The router's pager: with a terminal length set, output holds at " --More-- " after each screen
// until a key says how to go on: space shows the next screen, Enter one more line, any other key
// ends the output. The prompt is then wiped as a router does it: ten backspaces, ten spaces and
// ten backspaces, one for each character of " --More-- ".

#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/simulator/SessionChannel.h"

namespace sim {

inline constexpr std::string_view MORE_PROMPT = " --More-- ";

class Pager {
public:
    // `terminalLength` 0 never holds; otherwise a screen is terminalLength - 1 lines.
    Pager(SessionChannel& channel, int terminalLength);

    enum class Result { Written, Quit, Lost };
    // Writes `text` and CR LF, first holding at the pager prompt when the screen is full.
    Result line(std::string_view text);
    // Offset in the output where the text of the last line() began; none when it never got
    // that far.
    std::optional<uint64_t> textStart() const { return m_textStart; }

private:
    SessionChannel& m_channel;
    int m_screen;
    int m_lines = 0;
    std::optional<uint64_t> m_textStart;
};

} // namespace sim
