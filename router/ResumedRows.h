#pragma once
// The rows of the table a resume shows, held until that table has been compared with the cut
// poll: counted and tallied as they come (all of them, and the first rows the comparison asks
// about), kept in memory up to HELD_BYTES and past that in a scratch file of the spool folder,
// so that a long table, or a router that prints rows without end, costs a constant. The scratch
// file is only a copy of what the router still holds: it is removed when the resume is done, and
// one a crash left is replaced by the next resume. Anything but a plain file under its name is
// left alone, and the rows past the bound cannot be kept then.

#include "spool/RowTally.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class ResumedRows {
public:
    static constexpr std::size_t HELD_BYTES = 4 * 1024 * 1024;
    // Rows written to the scratch file at a time, and handed on at a time.
    static constexpr std::size_t BATCH_BYTES = 256 * 1024;
    static constexpr std::size_t BATCH_ROWS = 4096;
    static constexpr const char* SCRATCH_NAME = "SQLRouterResume.tmp";

    // `prefixLengths`: the numbers of first rows whose tallies prefix() is asked for.
    ResumedRows(const std::string& folder, std::vector<std::size_t> prefixLengths);
    ~ResumedRows();
    ResumedRows(const ResumedRows&) = delete;
    ResumedRows& operator=(const ResumedRows&) = delete;

    // False once a row could not be kept (no scratch file could take it); later rows are not
    // taken either.
    bool add(std::string row);
    bool failed() const { return m_failed; }
    const std::string& scratchPath() const { return m_scratchPath; }

    std::size_t count() const { return m_tally.rows; }
    const RowTally& tally() const { return m_tally; }
    // The tally of the first `rows` rows, when that many came and `rows` was asked for.
    std::optional<RowTally> prefix(std::size_t rows) const;

    using Take = std::function<bool(std::vector<std::string>& rows)>;
    // Hands the rows from `from` on to `take` in order, at most BATCH_ROWS at a time; false when
    // the scratch file cannot be read back or `take` returned false.
    bool takeFrom(std::size_t from, const Take& take);

private:
    bool spill();
    void removeScratch();

    std::string m_scratchPath;
    std::vector<std::pair<std::size_t, std::optional<RowTally>>> m_prefixes;
    RowTally m_tally;
    std::vector<std::string> m_held; // the first rows
    std::size_t m_heldBytes = 0;
    std::deque<std::string> m_unwritten; // rows after them, on their way to the scratch file
    std::size_t m_unwrittenBytes = 0;
    std::size_t m_scratchRows = 0;
    bool m_scratchStarted = false;
    bool m_failed = false;
};
