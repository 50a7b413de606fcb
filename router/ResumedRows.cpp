/*
 * Tallies the rows of a table as they are added and keeps them, in memory up to HELD_BYTES and
 * beyond that in a scratch file written in batches, until the caller knows from which row to take
 * them. The prefix lengths must be named at construction, because add() records the running tally
 * as it passes each one and prefix() only looks it up. takeFrom() comes last and works once, since
 * it moves the held rows out. After a failed write both add() and takeFrom() refuse.
 */
#include "router/ResumedRows.h"

#include "platform/OwnFile.h"
#include "spool/LineFile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

ResumedRows::ResumedRows(const std::string& folder, std::vector<std::size_t> prefixLengths)
    : m_scratchPath((folder.empty() ? std::string() : folder + "/") + SCRATCH_NAME) {
    // A length of zero gets its empty tally here, because add() compares only after counting a row
    // and so never sees zero. Any other length stays without a tally until that many rows have
    // come.
    for (const std::size_t rows : prefixLengths)
        m_prefixes.emplace_back(rows,
                                rows == 0 ? std::optional<RowTally>(RowTally{}) : std::nullopt);
}

ResumedRows::~ResumedRows() {
    if (m_scratchStarted)
        removeScratch();
}

void ResumedRows::removeScratch() {
    // Anything but a plain file under the name (a link, a FIFO, a folder) is left alone, and
    // the writes that follow refuse it.
    struct stat st {};
    if (::lstat(m_scratchPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        ::unlink(m_scratchPath.c_str());
}

bool ResumedRows::add(std::string row) {
    if (m_failed)
        return false;
    const std::optional<std::string_view> text = queuedRowText(row, nullptr);
    // The text is a view, so it is tallied before the row is moved away below.
    m_tally.add(text ? *text : std::string_view(row));
    for (auto& [rows, tally] : m_prefixes)
        if (rows == m_tally.rows)
            tally = m_tally;
    if (!m_scratchStarted && m_heldBytes + row.size() <= HELD_BYTES) {
        m_heldBytes += row.size();
        m_held.push_back(std::move(row));
        return true;
    }
    m_unwrittenBytes += row.size();
    m_unwritten.push_back(std::move(row));
    return m_unwrittenBytes < BATCH_BYTES || spill();
}

bool ResumedRows::spill() {
    if (!m_scratchStarted) {
        // Whatever a crash left under the name is an older resume's copy.
        removeScratch();
        // Set before the write, so that the destructor also removes what a failed append may have
        // left.
        m_scratchStarted = true;
    }
    const std::size_t before = m_unwritten.size();
    if (!m_unwritten.empty() && !platform::appendLines(m_scratchPath, m_unwritten)) {
        m_failed = true;
        return false;
    }
    m_scratchRows += before;
    m_unwrittenBytes = 0;
    return true;
}

std::optional<RowTally> ResumedRows::prefix(std::size_t rows) const {
    for (const auto& [length, tally] : m_prefixes)
        if (length == rows)
            return tally;
    return std::nullopt;
}

bool ResumedRows::takeFrom(std::size_t from, const Take& take) {
    if (m_failed || (m_scratchStarted && !spill()))
        return false;
    std::vector<std::string> batch;
    // Gives a batch to take() once it has BATCH_ROWS rows, or with whatever is left when `last` is
    // set; an empty one is never handed on. False means that take() refused and the reading must
    // stop.
    const auto handOn = [&](bool last) {
        if (batch.empty() || (!last && batch.size() < BATCH_ROWS))
            return true;
        const bool taken = take(batch);
        batch.clear();
        return taken;
    };
    for (std::size_t i = from; i < m_held.size(); ++i) {
        batch.push_back(std::move(m_held[i]));
        if (!handOn(false))
            return false;
    }
    m_held.clear();
    m_heldBytes = 0;
    if (m_scratchRows > 0) {
        platform::OwnFile file = platform::openOwnFile(m_scratchPath, O_RDONLY);
        if (!file.fd)
            return false;
        platform::LineReader reader(std::move(file.fd));
        const std::size_t heldRows = count() - m_scratchRows;
        // m_held is empty by now, so the number of rows it had comes from the total. With 10 rows,
        // 7 of them in the file, 3 were held: a `from` of 5 skips 2 lines, one of 2 skips none,
        // and one past the end skips all 7.
        const std::size_t skip = std::min(from > heldRows ? from - heldRows : 0, m_scratchRows);
        if (skip > 0 && !reader.skip(skip))
            return false;
        for (std::size_t i = skip; i < m_scratchRows; ++i) {
            // A failed read ends the whole call, but the batches handed on before it stay taken.
            std::string line;
            // Nothing longer than a line of the capture was written.
            if (reader.next(line, platform::MAX_LINE_BYTES, [](std::string_view) {
                    return false;
                }) != platform::LineReader::Result::Line)
                return false;
            batch.push_back(std::move(line));
            if (!handOn(false))
                return false;
        }
    }
    return handOn(true);
}
