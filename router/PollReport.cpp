#include "router/PollReport.h"

#include "platform/VisibleText.h"

std::string PairOutput::shown() const {
    if (m_bytes == 0)
        return "(nothing)";
    return platform::visibleText(m_head) + (m_bytes > m_head.size() ? "..." : "");
}

std::string noAnswerLine(const std::string& router, int pair, std::string_view answer, bool closed,
                         const PairOutput& output) {
    const std::string expected = "\"" + platform::visibleText(answer) + "\"";
    return "No answer from " + router + " to pair " + std::to_string(pair) + " of the script: " +
           (closed ? "the router closed the connection before " + expected + " came"
                   : expected + " did not come") +
           "; it printed instead: " + output.shown();
}

std::string noTableLine(const std::string& router, int lastPair, const PairOutput& output) {
    std::string line = "No table from " + router +
                       ": the script ran to its end, but no line began with Source and no "
                       "table row came";
    if (lastPair == 0)
        return line + " (the script has no pairs)";
    return line + "; pair " + std::to_string(lastPair) + " printed: " + output.shown();
}
