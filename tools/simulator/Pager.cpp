/*
 * Counts the lines written since the last full screen and, when the screen is full, prompts, waits
 * for one key and wipes the prompt before the next line goes out.
 */
#include "tools/simulator/Pager.h"

#include <algorithm>
#include <string>

namespace sim {

Pager::Pager(SessionChannel& channel, int terminalLength)
    : m_channel(channel), m_screen(terminalLength > 0 ? std::max(1, terminalLength - 1) : 0) {}

Pager::Result Pager::line(std::string_view text) {
    m_textStart.reset();
    if (m_screen > 0 && m_lines >= m_screen) {
        if (!m_channel.put(MORE_PROMPT))
            return Result::Lost;
        if (m_channel.faults().dropAtMore) {
            m_channel.drop();
            return Result::Lost;
        }
        const std::optional<char> key = m_channel.nextKey();
        if (!key)
            return Result::Lost;
        const std::string back(MORE_PROMPT.size(), '\b');
        if (!m_channel.put(back + std::string(MORE_PROMPT.size(), ' ') + back))
            return Result::Lost;
        // With a terminal length of 24, m_screen is 23: space allows 23 more lines, while Enter
        // sets the count to 22, so one line goes out and the next call holds again.
        if (*key == ' ')
            m_lines = 0;
        else if (*key == '\r')
            m_lines = m_screen - 1;
        else
            return Result::Quit;
    }
    // Taken after the prompt and its wiping, so the offset is that of the text itself.
    m_textStart = m_channel.accepted();
    ++m_lines;
    if (!m_channel.put(text) || !m_channel.put("\r\n"))
        return Result::Lost;
    return Result::Written;
}

} // namespace sim
