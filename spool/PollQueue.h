#pragma once
// The pending queue as a poll sees it: each batch of captured lines queued and journalled as it
// arrives, the poll's record begun and ended, and the queue's length for Read Lines. The program's
// queue is PendingQueue; a test of the poll records instead.

#include "spool/RowTally.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class PollQueue {
public:
    virtual ~PollQueue() = default;

    // A poll begins, or the resume of one that a crash cut off (`resumed`): until it ends, the
    // rows it queues are counted, so that a kill leaves the next start an exact record of them.
    virtual void beginPoll(const std::optional<CutPoll>& resumed) = 0;
    // Queues `lines` and writes them to the shared spool file, so that no captured line exists
    // only in memory; every line is taken. The write need not reach the disk: the poll's end
    // syncs. False when the spool can take no more (its disk is full and the lines kept in memory
    // have reached their bound): the poll then ends as one cut off.
    virtual bool queueLines(const std::vector<std::string>& lines) = 0;
    // The poll ends whole. When it `journalled` lines, what it wrote is made to survive a power
    // loss. `table` is the router's table as the poll saw it (by default the rows it journalled).
    virtual void finishPoll(bool journalled, const std::optional<RowTally>& table) = 0;
    // Instead of finishPoll, at the end of a poll whose output stopped in the middle of the
    // router's table (the connection dropped, the router fell silent, the poll was stopped after
    // its clear, the spool had no room): what it journalled is synced, and its record stays that
    // of a poll under way, as a crash would have left it. The result is the cut poll, for the
    // next poll to resume. `table`, when given, is the part of the router's table it saw, and
    // becomes the record's last table seen.
    virtual std::optional<CutPoll> leavePollCut(bool journalled,
                                                const std::optional<RowTally>& table) = 0;
    // Lines captured since the last hand-over to a loader (what Read Lines shows).
    virtual std::size_t pendingCount() const = 0;
};
