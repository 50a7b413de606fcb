#pragma once
// The pending queue: the captured lines on their way from the poll to the loaders, and who may
// take them. The lines live on disk, in the shared spool file (memory holds only their count and
// whatever a full disk would not take); beside them the loader gate, the journals that running
// loaders own, and the poll under way, whose rows are counted by their place in that file. Every
// verb takes the queue's one lock for a short step and never while talking to the router or the
// database; nobody else takes it.

#include "spool/PendingSpool.h"
#include "spool/PollQueue.h"
#include "spool/SpoolFiles.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class PendingQueue final : public PollQueue {
public:
    using LogFn = PendingSpool::LogFn;

    // `spoolDir` ends with '/'; `fallbackPath` keeps at shutdown what the spool folder refuses.
    // `log` gets the lines about the shared spool file; it is called on the thread of the poll,
    // the start and the shutdown only.
    PendingQueue(std::string spoolDir, std::string fallbackPath, LogFn log);
    PendingQueue(const PendingQueue&) = delete;
    PendingQueue& operator=(const PendingQueue&) = delete;

    // Start: the poll a kill cut off, if any; before restorePendingLines.
    std::optional<CutPoll> recoverCutPoll();
    // Start: lines kept in the fallback file by an earlier shutdown go back into the shared spool
    // file, then the file's lines are counted. The file itself stays: it is what loaders take.
    void restorePendingLines();
    // Shutdown: lines that exist only in memory are written to the shared spool file, or to the
    // fallback file when that fails; they are logged if both fail.
    void savePendingLines();

    // PollQueue. The poll's lines are written without a sync: a kill cannot lose what is
    // written, and the sync at the poll's end covers a power loss.
    void beginPoll(const std::optional<CutPoll>& resumed) override;
    bool queueLines(const std::vector<std::string>& lines) override;
    void finishPoll(bool journalled, const std::optional<RowTally>& table) override;
    std::optional<CutPoll> leavePollCut(bool journalled,
                                        const std::optional<RowTally>& table) override;
    std::size_t pendingCount() const override;
    // Lines queued outside a poll, synced at once when `sync`.
    bool queueLines(const std::vector<std::string>& lines, bool sync);
    // Table rows queued since the start, for the rows of one poll.
    std::uint64_t rowsQueued() const;
    // Polls begun as the resume of a cut one since the start.
    std::uint64_t resumesBegun() const;

    // The loader gate: >= 1 loaders insert; below 1 they stop after their current row. While
    // loading is on it counts the running loaders.
    // Start: loading on, no loader counted.
    void resetGate();
    // Loading stops (the Run Thread switch off, the shutdown).
    void stopLoading();
    // Loading allowed again: the gate becomes the number of loaders still active, since the
    // loaders stopped earlier still take 1 off when they end; so the loaders that follow insert.
    void allowLoading();
    // The Run Thread switch: stopped loading is allowed again (true), else it stops (false).
    bool switchLoading();
    // Read without the lock, between rows.
    bool loadingAllowed() const { return m_loaderGate.load() >= 1; }
    bool loadingStopped() const { return m_loaderGate.load() < 0; }
    int loaderGate() const { return m_loaderGate.load(); }

    // A loader begins, journal `serial` its own. It is counted in the gate unless loading is
    // stopped (a stopped gate stays stopped: two loaders starting while it is -1 must not lift
    // it to 1). True when it was counted; pass that to leaveLoader.
    bool enterLoader(int serial);
    void leaveLoader(bool countedInGate);
    // For a loader about to start: journal `serial` becomes its own when nobody owns it and
    // nothing by its name is on disk, so that the new loader never takes over someone else's
    // journal as its own.
    bool ownNewJournal(int serial, const SpoolFiles& files);
    // A journal left on disk becomes a loader's own; false when another loader owns it.
    bool ownJournal(int serial);
    // The journal is left (or gone); one still on disk is taken by the next loader.
    void releaseJournal(int serial);

    // Whether a journal of `journals` that nobody owns, the shared spool file or memory hold
    // lines for a loader.
    bool workWaits(const std::deque<int>& journals, const SpoolFiles& files) const;
    // Lines that exist only in memory wait (the disk refused them).
    bool linesInMemory() const;

    enum class Taken {
        Nothing,    // no lines, a poll under way that loading stopped, or no rename
        MemoryOnly, // only lines memory held: appended to `lines`
        Journal,    // the shared spool file is journal `serial` now (and memory's lines taken)
    };
    // A loader takes every pending line: the shared spool file becomes its journal `serial`
    // (which fails while its journal of an earlier take-over is still on disk), and the lines
    // only memory held go to the end of `lines`. The poll under way counts its rows by their
    // place in that file, so it is taken over only between polls: the call waits for the poll's
    // end, or for loading to stop.
    Taken takeForLoader(int serial, const SpoolFiles& files, std::deque<std::string>& lines);
    // A loader that could not write its lines back to its journal hands them back: they are
    // older than anything captured since, so they go in front of memory's lines. `lines` is
    // left empty.
    void handBack(std::deque<std::string>& lines);

    // For a look from outside (tests, the status).
    std::deque<std::string> unspooledLines() const;
    std::set<int> ownedJournals() const;
    int activeLoaders() const;

private:
    mutable std::mutex m_queueMutex;
    // Changed only under m_queueMutex, read without it.
    std::atomic<int> m_loaderGate{0};

    // Everything below is guarded by m_queueMutex.
    PendingSpool m_spool;
    // Lines captured since the last hand-over to a loader: those in the shared spool file and
    // those only memory holds.
    std::size_t m_pendingCount = 0;
    std::uint64_t m_rowsQueued = 0;
    std::uint64_t m_resumesBegun = 0;
    // Serials of the journals that a running loader owns; every other journal on disk is an
    // orphan that the next loader adopts.
    std::set<int> m_ownedJournals;
    // Loaders between their start and their end (the gate counts them while loading is on).
    int m_activeLoaders = 0;
    // A poll (or a resume) is journalling into the shared spool file: no loader takes it over
    // until it ends, which m_pollEnded tells.
    bool m_pollUnderWay = false;
    std::condition_variable m_pollEnded;
};
