#pragma once
// The main window's side of the shared spool file: every captured line is written to it as soon
// as it is queued, the queue view is restored from it at start, and lines that could not be
// written are saved at shutdown, to a fallback file when the spool directory refuses them.

#include "platform/PendingQueue.h"
#include "spool/PollRecord.h"

#include <cstdint>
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
    // file, then the file's lines are counted into m_pendingCount. The file itself stays: it is
    // what loaders take over.
    void restorePendingLines(platform::PendingQueue& queue);

    // With m_queueMutex held: writes `lines` (and any lines an earlier write could not take) to
    // the shared spool file, synced when `sync` or when SYNC_EVERY bytes have gone out unsynced.
    // What cannot be written stays in m_unspooledLines; false once those have reached
    // UNSPOOLED_LIMIT bytes, so that the poll stops reading.
    bool spoolCapturedLines(platform::PendingQueue& queue, const std::vector<std::string>& lines,
                            bool sync = true);
    // With m_queueMutex held: the lines written without sync reach the disk.
    bool syncSharedSpool();

    // Shutdown, with m_queueMutex held: lines that exist only in memory are written to the shared
    // spool file, or to the fallback file when that fails; they are logged if both fail.
    void savePendingLines(platform::PendingQueue& queue);

private:
    bool writeUnspooled(platform::PendingQueue& queue, bool sync);
    void recordFailed(bool ok);

    std::string m_spoolDir;
    std::string m_fallbackPath;
    LogFn m_log;
    bool m_reportedFailure = false;
    std::uint64_t m_unsyncedBytes = 0;
    PollRecord m_record;
    bool m_reportedRecordFailure = false;
};
