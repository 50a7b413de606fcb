#pragma once
// What the poll cycle needs from whoever runs it (the collector, or a test's stand-in).

#include "platform/PendingQueue.h"
#include "router/CutPoll.h"

#include <optional>
#include <string>
#include <vector>

class PollHost {
public:
    virtual ~PollHost() = default;
    virtual platform::PendingQueue& pendingQueue() = 0;
    // A line in the on-screen log list only.
    virtual void addLogLine(const std::string& text) = 0;
    // A line in the log list and the log file.
    virtual void sendLog(const std::string& text) = 0;
    // The Read Lines field (control 1007).
    virtual void showReadLines(int count) = 0;
    // Called with m_queueMutex held, as a poll queues `lines`: the host writes them to the
    // shared spool file so that no captured line exists only in memory. It comes for every batch
    // of lines as they arrive, so a write here need not reach the disk.
    // The caller adds lines.size() to m_pendingCount. False when the spool can take no more (its
    // disk is full and the lines kept in memory have reached their bound): the poll then ends as
    // one cut off, every line already taken kept.
    virtual bool journalCapturedLines(const std::vector<std::string>& lines) = 0;
    // A poll begins, or the resume of one that a crash cut off: until finishJournal the rows it
    // journals are counted, so that a kill leaves the next start an exact record of them.
    virtual void beginJournal(const std::optional<CutPoll>& resumed) = 0;
    // Called once at the end of every poll, without the lock. When it `journalled` lines, what
    // it wrote is made to survive a power loss. `table` is the router's table as the poll saw it
    // (by default the rows it journalled).
    virtual void finishJournal(bool journalled, const std::optional<RowTally>& table) = 0;
    // Called instead of finishJournal at the end of a poll whose output stopped in the middle of
    // the router's table (the connection dropped, the router fell silent, the poll was stopped
    // after its clear, the spool had no room): what it journalled is synced, and its record stays
    // that of a poll under way, as a crash would have left it. The result is the cut poll, for
    // the next poll to resume. `table`, when given, is the part of the router's table it saw, and
    // becomes the record's last table seen.
    virtual std::optional<CutPoll> leaveJournalCut(bool journalled,
                                                   const std::optional<RowTally>& table) = 0;
    // The spool folder: a resume keeps the rows of a long table there while it compares them.
    virtual std::string spoolDirectory() const = 0;
};
