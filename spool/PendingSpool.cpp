#include "spool/PendingSpool.h"

#include "platform/LoggedValue.h"
#include "platform/OwnFile.h"
#include "spool/LineFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The pieces a reader of the spool file would get (the piece after its last line end included),
// read in blocks; nullopt for a missing or unreadable file, or one that is no regular file.
std::optional<std::size_t> countPieces(const std::string& path) {
    const platform::OwnFile file = platform::openOwnFile(path, O_RDONLY);
    if (!file.fd)
        return std::nullopt;
    std::size_t count = 1;
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd.get(), block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            return count;
        count += static_cast<std::size_t>(std::count(block, block + n, '\r'));
    }
}

std::size_t bytesOf(const std::deque<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines)
        bytes += line.size();
    return bytes;
}

} // namespace

PendingSpool::PendingSpool(std::string spoolDir, std::string fallbackPath, LogFn log)
    : m_spoolDir(std::move(spoolDir)), m_fallbackPath(std::move(fallbackPath)),
      m_log(std::move(log)), m_record(m_spoolDir + "SQLRouterPoll.dat", sharedPath()) {}

void PendingSpool::recordFailed(bool ok) {
    if (!ok && !m_reportedRecordFailure)
        m_log("Cannot write " + m_record.path() +
              ": a poll cut off by a crash cannot be resumed exactly");
    m_reportedRecordFailure = !ok;
}

std::optional<CutPoll> PendingSpool::recoverCutPoll() {
    return m_record.recover();
}

void PendingSpool::beginPoll(const std::optional<CutPoll>& resumed) {
    recordFailed(m_record.begin(resumed));
}

void PendingSpool::finishPoll(const std::optional<RowTally>& table) {
    recordFailed(m_record.finish(table));
}

std::optional<CutPoll> PendingSpool::leaveCutPoll(const std::optional<RowTally>& table) {
    if (table)
        recordFailed(m_record.noteTableSeen(*table));
    return m_record.leaveCut();
}

std::string PendingSpool::sharedPath() const {
    return m_spoolDir + "SQLRouterList.txt";
}

std::optional<std::size_t> PendingSpool::restorePendingLines() {
    if (m_fallbackPath != sharedPath() && fileExists(m_fallbackPath)) {
        bool exists = false;
        auto kept = platform::readLinePieces(m_fallbackPath, &exists);
        if (kept) {
            std::deque<std::string> lines;
            for (auto& piece : *kept)
                if (!piece.empty())
                    lines.push_back(std::move(piece));
            if (lines.empty() || platform::appendLines(sharedPath(), lines, true))
                std::remove(m_fallbackPath.c_str());
            else
                m_log("Cannot move the saved lines of " + m_fallbackPath + " into " + sharedPath());
        }
    }

    // The file is the queue: only its lines are counted, never held.
    return countPieces(sharedPath());
}

std::deque<std::string> PendingSpool::takeUnspooledLines() {
    return std::exchange(m_unspooledLines, {});
}

void PendingSpool::keepInFront(std::deque<std::string>& lines) {
    m_unspooledLines.insert(m_unspooledLines.begin(), std::make_move_iterator(lines.begin()),
                            std::make_move_iterator(lines.end()));
    lines.clear();
}

bool PendingSpool::writeUnspooled(bool sync) {
    if (m_unspooledLines.empty())
        return true;
    // The record names where this append begins before it is made, and counts the rows of the
    // poll it wrote after, so that a kill at any moment in between leaves an exact count.
    std::deque<std::string>& lines = m_unspooledLines;
    const RowTally start = m_record.journalled();
    std::vector<RowTally> marks; // the count after each line, should only some be written
    const std::size_t before = lines.size();
    std::string torn;
    const bool ok =
        platform::appendLines(sharedPath(), lines, sync, &torn, [&](std::uint64_t offset) {
            if (!m_record.underWay())
                return;
            recordFailed(m_record.beforeAppend(offset));
            marks.reserve(lines.size());
            for (const std::string& line : lines) {
                m_record.written(line); // queued lines are trimmed already
                marks.push_back(m_record.journalled());
            }
        });
    if (const std::size_t wrote = before - lines.size(); !marks.empty() && wrote < before)
        m_record.rewind(wrote > 0 ? marks[wrote - 1] : start);
    if (!torn.empty()) {
        // A line cut by a crash in the middle of an append: kept apart, never loaded as a row.
        std::deque<std::string> rejected{torn};
        const std::string rejectedPath = m_spoolDir + "SQLRouterRejected.txt";
        if (platform::appendLines(rejectedPath, rejected, true))
            m_log("Torn line moved to " + rejectedPath + ": " + platform::loggedValue(torn));
        else
            m_unspooledLines.push_front(torn);
    }
    return ok;
}

bool PendingSpool::spoolCapturedLines(const std::vector<std::string>& lines, bool sync) {
    m_record.adoptStamp(lines);
    m_unspooledLines.insert(m_unspooledLines.end(), lines.begin(), lines.end());
    for (const std::string& line : lines)
        m_unsyncedBytes += line.size() + 2;
    // The kernel leaves up to a tenth of memory unwritten: with no sync on the way, a router that
    // prints without end would leave the sync at its poll's end gigabytes to write, with the
    // queue locked.
    const bool syncNow = (sync || m_unsyncedBytes >= SYNC_EVERY) && !m_unspooledLines.empty();
    const bool ok = writeUnspooled(syncNow);
    if (ok && syncNow)
        m_unsyncedBytes = 0;
    if (!ok && !m_reportedFailure) {
        m_log("Cannot write " + sharedPath() + ": " + std::to_string(m_unspooledLines.size()) +
              " lines kept in memory");
        m_reportedFailure = true;
    } else if (ok && m_reportedFailure) {
        m_log("Spool file " + sharedPath() + " written again");
        m_reportedFailure = false;
    }
    // Memory holds only a bounded part of what a full disk refuses; past it the poll stops.
    return ok || bytesOf(m_unspooledLines) < UNSPOOLED_LIMIT;
}

bool PendingSpool::syncSharedSpool() {
    const bool ok = platform::syncFile(sharedPath());
    if (ok)
        m_unsyncedBytes = 0;
    return ok;
}

void PendingSpool::savePendingLines() {
    if (writeUnspooled(true))
        return;
    if (platform::appendLines(m_fallbackPath, m_unspooledLines, true)) {
        m_log("Cannot write " + sharedPath() + "; lines saved in " + m_fallbackPath);
        return;
    }
    m_log("Cannot write " + sharedPath() + " nor " + m_fallbackPath + ": " +
          std::to_string(m_unspooledLines.size()) + " lines lost");
}
