#include "router/PollJournal.h"

#include <mutex>

void PollJournal::begin(const std::optional<CutPoll>& resumed) {
    m_journalled = false;
    m_full = false;
    m_host.beginJournal(resumed);
}

bool PollJournal::queue(const std::vector<std::string>& lines) {
    // Journalled and counted under the same hold of the lock, so nobody sees one without the
    // other. A kill from here on loses none of these lines: what the router has cleared and the
    // program has read is on disk before the next read.
    platform::PendingQueue& queue = m_host.pendingQueue();
    std::lock_guard lock(queue.m_queueMutex);
    const bool room = m_host.journalCapturedLines(lines);
    queue.m_pendingCount += lines.size();
    m_journalled = true;
    m_full = m_full || !room;
    return room;
}

void PollJournal::finish(const std::optional<RowTally>& table) {
    m_host.finishJournal(m_journalled, table);
}

std::optional<CutPoll> PollJournal::leaveCut(const std::optional<RowTally>& table) {
    return m_host.leaveJournalCut(m_journalled, table);
}

void PollJournal::showQueueLength() {
    platform::PendingQueue& queue = m_host.pendingQueue();
    std::size_t count = 0;
    {
        std::lock_guard lock(queue.m_queueMutex);
        count = queue.m_pendingCount;
    }
    m_host.showReadLines(static_cast<int>(count));
}

std::string spoolFullLine(const std::optional<CutPoll>& cut) {
    return "The spool has no room: the poll of " +
           (cut ? shownStamp(*cut) : std::string("an unknown time")) + " stops after " +
           std::to_string(cut ? cut->journalled.rows : 0) + " rows; the next poll fetches the rest";
}
