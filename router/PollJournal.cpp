#include "router/PollJournal.h"

void PollJournal::begin(const std::optional<CutPoll>& resumed) {
    m_journalled = false;
    m_full = false;
    m_host.pendingQueue().beginPoll(resumed);
}

bool PollJournal::queue(const std::vector<std::string>& lines) {
    const bool room = m_host.pendingQueue().queueLines(lines);
    m_journalled = true;
    m_full = m_full || !room;
    return room;
}

void PollJournal::finish(const std::optional<RowTally>& table) {
    m_host.pendingQueue().finishPoll(m_journalled, table);
}

std::optional<CutPoll> PollJournal::leaveCut(const std::optional<RowTally>& table) {
    return m_host.pendingQueue().leavePollCut(m_journalled, table);
}

void PollJournal::showQueueLength() {
    m_host.showReadLines(static_cast<int>(m_host.pendingQueue().pendingCount()));
}

std::string spoolFullLine(const std::optional<CutPoll>& cut) {
    return "The spool has no room: the poll of " +
           (cut ? shownStamp(*cut) : std::string("an unknown time")) + " stops after " +
           std::to_string(cut ? cut->journalled.rows : 0) + " rows; the next poll fetches the rest";
}
