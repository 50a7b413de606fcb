#pragma once
// The journal of one poll (or one resume): its lines queued and journalled in the pending queue as
// they are captured, and its end, whole or cut off, told to the queue.

#include "router/CutPoll.h"
#include "router/PollHost.h"

#include <optional>
#include <string>
#include <vector>

class PollJournal {
public:
    explicit PollJournal(PollHost& host) : m_host(host) {}
    PollJournal(const PollJournal&) = delete;
    PollJournal& operator=(const PollJournal&) = delete;

    // A poll begins (`resumed`: the resume of that cut poll).
    void begin(const std::optional<CutPoll>& resumed);
    // Queues and journals `lines`; every one is taken. False once the spool can take no more:
    // the poll must end, cut off.
    bool queue(const std::vector<std::string>& lines);
    // The spool refused more lines during this poll.
    bool full() const { return m_full; }
    // The poll ends whole; `table` as for PollQueue::finishPoll.
    void finish(const std::optional<RowTally>& table);
    // The poll ends cut off: the cut poll for the next one to resume.
    std::optional<CutPoll> leaveCut(const std::optional<RowTally>& table);

    // The Read Lines field from the queue's length.
    void showQueueLength();

private:
    PollHost& m_host;
    bool m_journalled = false; // the running poll has journalled lines
    bool m_full = false;
};

// The log line of a poll that the full spool ended, left cut as `cut`.
std::string spoolFullLine(const std::optional<CutPoll>& cut);
