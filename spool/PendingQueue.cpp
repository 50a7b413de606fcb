/*
 * Moves captured lines from the poll to the loaders, with the shared spool file as the queue and
 * one mutex around every step. A poll runs beginPoll, then queueLines for its batches, then
 * finishPoll or leavePollCut; in between, m_pollUnderWay keeps takeForLoader from renaming the
 * file away. A loader enters, takes the file as a journal under its own serial, and leaves with
 * the flag that enterLoader returned. File work is delegated to PendingSpool, which has no lock of
 * its own and relies on this one.
 */
#include "spool/PendingQueue.h"

#include <chrono>
#include <iterator>
#include <utility>

// `log` runs while m_queueMutex is held, so it must not call back into this queue: the mutex is
// not recursive.
PendingQueue::PendingQueue(std::string spoolDir, std::string fallbackPath, LogFn log)
    : m_spool(std::move(spoolDir), std::move(fallbackPath), std::move(log)) {}

std::optional<CutPoll> PendingQueue::recoverCutPoll() {
    std::lock_guard lock(m_queueMutex);
    return m_spool.recoverCutPoll();
}

void PendingQueue::restorePendingLines() {
    std::lock_guard lock(m_queueMutex);
    // The result replaces the count instead of adding to it, and a missing or unreadable file
    // leaves the count alone. Pieces are counted, so a file of three ended lines gives 4.
    if (const std::optional<std::size_t> pieces = m_spool.restorePendingLines())
        m_pendingCount = *pieces;
}

void PendingQueue::savePendingLines() {
    std::lock_guard lock(m_queueMutex);
    m_spool.savePendingLines();
}

void PendingQueue::beginPoll(const std::optional<CutPoll>& resumed) {
    std::lock_guard lock(m_queueMutex);
    m_pollUnderWay = true;
    if (resumed)
        ++m_resumesBegun;
    m_spool.beginPoll(resumed);
}

bool PendingQueue::queueLines(const std::vector<std::string>& lines) {
    return queueLines(lines, false);
}

bool PendingQueue::queueLines(const std::vector<std::string>& lines, bool sync) {
    std::uint64_t rows = 0;
    for (const std::string& line : lines)
        if (queuedRowText(line, nullptr))
            ++rows;
    // Journalled and counted under the same hold of the lock, so nobody sees one without the
    // other. A kill from here on loses none of these lines: what the router has cleared and the
    // program has read is on disk before the next read.
    std::lock_guard lock(m_queueMutex);
    // False does not mean the lines were dropped: they are held in memory and counted below, so
    // queueing them again would duplicate them. Of five lines with one that is no row, the pending
    // count grows by 5 and the row count by 4.
    const bool room = m_spool.spoolCapturedLines(lines, sync);
    m_pendingCount += lines.size();
    m_rowsQueued += rows;
    return room;
}

void PendingQueue::finishPoll(bool journalled, const std::optional<RowTally>& table) {
    // Under the lock: a loader taking the file over in between would leave the sync to the file
    // that replaced it.
    std::lock_guard lock(m_queueMutex);
    if (journalled)
        m_spool.syncSharedSpool();
    m_spool.finishPoll(table);
    m_pollUnderWay = false;
    m_pollEnded.notify_all();
}

std::optional<CutPoll> PendingQueue::leavePollCut(bool journalled,
                                                  const std::optional<RowTally>& table) {
    std::lock_guard lock(m_queueMutex);
    if (journalled)
        m_spool.syncSharedSpool();
    // A loader woken here still has to get the mutex, so it cannot take the file before
    // leaveCutPoll has returned.
    m_pollUnderWay = false;
    m_pollEnded.notify_all();
    return m_spool.leaveCutPoll(table);
}

std::size_t PendingQueue::pendingCount() const {
    std::lock_guard lock(m_queueMutex);
    return m_pendingCount;
}

std::uint64_t PendingQueue::rowsQueued() const {
    std::lock_guard lock(m_queueMutex);
    return m_rowsQueued;
}

std::uint64_t PendingQueue::resumesBegun() const {
    std::lock_guard lock(m_queueMutex);
    return m_resumesBegun;
}

void PendingQueue::resetGate() {
    std::lock_guard lock(m_queueMutex);
    // Zero means loading is on with nobody counted; loadingAllowed turns true once the first
    // loader enters.
    m_loaderGate = 0;
}

void PendingQueue::stopLoading() {
    // Under the lock, so that a store never falls between a loader's read and write of the gate.
    std::lock_guard lock(m_queueMutex);
    m_loaderGate = -1;
}

void PendingQueue::allowLoading() {
    std::lock_guard lock(m_queueMutex);
    // With two counted loaders, a stop sets -1 and the first to leave makes it -2; allowing then
    // sets 1, and the second leaves it at 0.
    m_loaderGate = m_activeLoaders;
}

bool PendingQueue::switchLoading() {
    std::lock_guard lock(m_queueMutex);
    if (m_loaderGate < 0) {
        m_loaderGate = m_activeLoaders;
        return true;
    }
    m_loaderGate = -1;
    return false;
}

bool PendingQueue::enterLoader(int serial) {
    std::lock_guard lock(m_queueMutex);
    const bool counted = m_loaderGate >= 0;
    if (counted)
        m_loaderGate += 1;
    m_activeLoaders += 1;
    // Owned from before the loader's thread ran (ownNewJournal), so no other loader takes a
    // journal of that name; recorded again here for a loader started some other way.
    m_ownedJournals.insert(serial);
    return counted;
}

void PendingQueue::leaveLoader(bool countedInGate) {
    std::lock_guard lock(m_queueMutex);
    if (countedInGate)
        m_loaderGate -= 1;
    m_activeLoaders -= 1;
}

bool PendingQueue::ownNewJournal(int serial, const SpoolFiles& files) {
    std::lock_guard lock(m_queueMutex);
    // Check and claim share one hold of the lock, so two starters cannot both get the same serial.
    if (m_ownedJournals.count(serial) != 0 || files.hasJournal(serial))
        return false;
    m_ownedJournals.insert(serial);
    return true;
}

bool PendingQueue::ownJournal(int serial) {
    std::lock_guard lock(m_queueMutex);
    return m_ownedJournals.insert(serial).second;
}

void PendingQueue::releaseJournal(int serial) {
    std::lock_guard lock(m_queueMutex);
    m_ownedJournals.erase(serial);
}

bool PendingQueue::workWaits(const std::deque<int>& journals, const SpoolFiles& files) const {
    std::lock_guard lock(m_queueMutex);
    // With journals 3 and 5 on disk and only 3 owned, 5 is work; an owned one is its loader's
    // business.
    for (const int serial : journals)
        if (m_ownedJournals.count(serial) == 0)
            return true;
    return !m_spool.unspooledLines().empty() || files.sharedHasLines();
}

bool PendingQueue::linesInMemory() const {
    std::lock_guard lock(m_queueMutex);
    return !m_spool.unspooledLines().empty();
}

PendingQueue::Taken PendingQueue::takeForLoader(int serial, const SpoolFiles& files,
                                                std::deque<std::string>& lines) {
    std::unique_lock lock(m_queueMutex);
    // The wait gives up the mutex, so the poll can go on queueing and finish. Stopping the loading
    // does not signal m_pollEnded; the 100 ms limit is what lets a waiting loader notice the
    // changed gate.
    while (m_pollUnderWay && m_loaderGate.load() >= 1)
        m_pollEnded.wait_for(lock, std::chrono::milliseconds(100));
    if (m_pollUnderWay)
        return Taken::Nothing;
    const bool shared = files.sharedHasLines();
    if (!shared && m_spool.unspooledLines().empty())
        return Taken::Nothing;
    // The rename comes before memory's lines are taken, so a failure leaves both the lines and the
    // count as they were.
    if (shared && !files.takeSharedAsJournal(serial))
        return Taken::Nothing;
    std::deque<std::string> inMemory = m_spool.takeUnspooledLines();
    lines.insert(lines.end(), std::make_move_iterator(inMemory.begin()),
                 std::make_move_iterator(inMemory.end()));
    m_pendingCount = 0;
    return shared ? Taken::Journal : Taken::MemoryOnly;
}

void PendingQueue::handBack(std::deque<std::string>& lines) {
    std::lock_guard lock(m_queueMutex);
    // Counted first, because keepInFront empties `lines`.
    m_pendingCount += lines.size();
    m_spool.keepInFront(lines);
}

std::deque<std::string> PendingQueue::unspooledLines() const {
    std::lock_guard lock(m_queueMutex);
    return m_spool.unspooledLines();
}

std::set<int> PendingQueue::ownedJournals() const {
    std::lock_guard lock(m_queueMutex);
    return m_ownedJournals;
}

int PendingQueue::activeLoaders() const {
    std::lock_guard lock(m_queueMutex);
    return m_activeLoaders;
}
