#pragma once
// The writer's side of the shared spool file: every captured line is written to it as soon as it
// is queued, the queue's count is restored from it at start, and lines that could not be written
// are kept in memory and saved at shutdown, to a fallback file when the spool directory refuses
// them. Not thread-safe: PendingQueue calls it under its lock.

#include "spool/PollRecord.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class PendingSpool {
public:
    using LogFn = std::function<void(const std::string&)>;
    static constexpr std::size_t UNSPOOLED_LIMIT = 4 * 1024 * 1024;
    // Unsynced appends are synced once this many bytes have gone out since the last sync, so
    // that the sync at a poll's end never has more than this to write, however long the poll.
    static constexpr std::uint64_t SYNC_EVERY = 32 * 1024 * 1024;

    // `spoolDir` ends with '/'; `fallbackPath` lies in the state directory.
    PendingSpool(std::string spoolDir, std::string fallbackPath, LogFn log);

    std::string sharedPath() const;
    const std::string& fallbackPath() const { return m_fallbackPath; }

    // Start, before the lines are restored: the poll a kill cut off, if any (see PollRecord).
    std::optional<CutPoll> recoverCutPoll();
    // A poll (or the resume of a cut-off one) begins and ends; in between, every row appended is
    // counted in the poll record.
    void beginPoll(const std::optional<CutPoll>& resumed = std::nullopt);
    void finishPoll(const std::optional<RowTally>& table = std::nullopt);
    // The poll ends cut off in the middle of the table, having seen `table` of the checkpoint;
    // see PollRecord::noteTableSeen and leaveCut.
    std::optional<CutPoll> leaveCutPoll(const std::optional<RowTally>& table = std::nullopt);

    // Start: lines kept in the fallback file by an earlier shutdown go back into the shared spool
    // file, then the file's lines are counted: the pieces a reader would get, none when the file
    // is missing or unreadable. The file itself stays: it is what loaders take over.
    std::optional<std::size_t> restorePendingLines();

    // Writes `lines` (and any lines an earlier write could not take) to the shared spool file,
    // synced when `sync` or when SYNC_EVERY bytes have gone out unsynced. What cannot be written
    // stays in memory; false once that has reached UNSPOOLED_LIMIT bytes, so that the poll stops
    // reading.
    bool spoolCapturedLines(const std::vector<std::string>& lines, bool sync = true);
    // The lines written without sync reach the disk.
    bool syncSharedSpool();

    // Shutdown: lines that exist only in memory are written to the shared spool file, or to the
    // fallback file when that fails; they are logged if both fail.
    void savePendingLines();

    // Lines that could not be written to the shared spool file (disk full, no permission): they
    // exist only here until a write succeeds or a loader takes them.
    const std::deque<std::string>& unspooledLines() const { return m_unspooledLines; }
    // A loader takes them all.
    std::deque<std::string> takeUnspooledLines();
    // Lines older than any held here (a loader's, handed back) go in front; `lines` is emptied.
    void keepInFront(std::deque<std::string>& lines);

private:
    bool writeUnspooled(bool sync);
    void recordFailed(bool ok);

    std::string m_spoolDir;
    std::string m_fallbackPath;
    LogFn m_log;
    // Bounded by spoolCapturedLines.
    std::deque<std::string> m_unspooledLines;
    bool m_reportedFailure = false;
    std::uint64_t m_unsyncedBytes = 0;
    PollRecord m_record;
    bool m_reportedRecordFailure = false;
};
