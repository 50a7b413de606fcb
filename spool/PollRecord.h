#pragma once
// What the poll under way has journalled, kept next to the shared spool file so that a start
// after a kill knows which rows of the cut-off table it already holds: the router's checkpoint
// keeps that table until the next clear, and the rest can be fetched again without doubling.
//
// The record is rewritten before every append to the shared spool file. It names the offset
// from which the file may hold rows it has not counted yet; at start those are counted from the
// file itself, so a kill at any moment leaves an exact count.

#include "platform/UniqueFd.h"
#include "spool/RowTally.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class PollRecord {
public:
    // `path` is the record file; `sharedPath` the shared spool file it counts the rows of.
    PollRecord(std::string path, std::string sharedPath);
    PollRecord(const PollRecord&) = delete;
    PollRecord& operator=(const PollRecord&) = delete;

    const std::string& path() const { return m_path; }

    // Start, before anything is appended: the poll a kill cut off, its count completed from the
    // rows the shared spool file got after the record was last written. The record keeps naming
    // it a poll under way until begin() or finish().
    std::optional<CutPoll> recover();

    // A poll begins; a resume of a cut-off poll begins with what that poll had journalled.
    bool begin(const std::optional<CutPoll>& resumed = std::nullopt);
    // With the queue lock held, before lines are appended to the shared spool file at `offset`.
    bool beforeAppend(std::uint64_t offset);
    // The poll's newest lines, before they go to the append: the first row among them names the
    // poll's stamp, unless it has one.
    void adoptStamp(const std::vector<std::string>& lines);
    // A line the append wrote: counted when it is a row of this poll.
    void written(std::string_view line);
    // The poll is over; `table` is what the checkpoint held as seen (the poll's own rows when
    // none is given).
    bool finish(const std::optional<RowTally>& table = std::nullopt);

    // Goes back to an earlier count, when an append wrote fewer lines than were passed to
    // written().
    void rewind(const RowTally& journalled) { m_journalled = journalled; }

    // While a poll is under way: `table` is what it saw of the checkpoint, the last table seen
    // from now on. Written at once, so that a start after a kill judges the checkpoint by it.
    bool noteTableSeen(const RowTally& table);
    // The poll ends cut off: the record is left naming it a poll under way, and what it has
    // journalled is returned (none when no poll is under way).
    std::optional<CutPoll> leaveCut();

    bool underWay() const { return m_underWay; }
    const RowTally& journalled() const { return m_journalled; }

private:
    bool open();
    bool write();
    // Rows of the poll that the shared spool file holds from `offset` on.
    void countFrom(std::uint64_t offset);

    std::string m_path;
    std::string m_sharedPath;
    platform::UniqueFd m_fd;
    std::uint64_t m_sequence = 0;
    bool m_underWay = false;
    std::string m_stamp;
    RowTally m_journalled;
    std::optional<RowTally> m_lastTable;
    std::uint64_t m_countFrom = 0; // rows of the shared file before this offset are counted
    bool m_created = false;        // the file is new: its directory entry is not synced yet
};
