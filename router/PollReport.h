#pragma once
// What one poll came to, for the status and the list: its outcome and, when it read no table,
// the line that says why. A poll that read nothing says which pair's answer did not come and
// what the router printed instead, so that a wrong password or a changed prompt is found from
// the first poll on.

#include "router/PollOutcome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Of what the router printed instead of an answer, the lines show this many bytes.
inline constexpr std::size_t OUTPUT_SHOWN = 200;

struct PollReport {
    PollOutcome outcome = PollOutcome::Ok;
    // Why, for every outcome that is not healthy; empty for ok and resumed.
    std::string line;
    // A stop (a shutdown) ended the poll before its script did: the outcome tells nothing of
    // the router.
    bool stopped = false;
};

// The output of one pair's wait: its first OUTPUT_SHOWN bytes and how many came in all.
class PairOutput {
public:
    void clear() {
        m_head.clear();
        m_bytes = 0;
    }
    void add(std::string_view bytes) {
        if (m_head.size() < OUTPUT_SHOWN)
            m_head.append(bytes.substr(0, OUTPUT_SHOWN - m_head.size()));
        m_bytes += bytes.size();
    }
    // The head in the visible form of control bytes, "..." after it when more came; "(nothing)"
    // when nothing came.
    std::string shown() const;

private:
    std::string m_head;
    std::uint64_t m_bytes = 0;
};

// Pair `pair` (from 1) did not get `answer`: the wait ran out, or the router `closed` the
// connection first.
std::string noAnswerLine(const std::string& router, int pair, std::string_view answer, bool closed,
                         const PairOutput& output);
// The script ran to its end without a table; `lastPair` (from 1, 0: the script has none) printed
// `output`.
std::string noTableLine(const std::string& router, int lastPair, const PairOutput& output);
