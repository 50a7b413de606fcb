/*
 * Hands out the lines of one open journal, then the lines held in memory, and records on disk how
 * many of the journal's are finished. After open, a caller repeats next, line and finish; next
 * reads ahead into `ready`, but only finish moves the journal's position and writes it down. A
 * journal that runs out or cannot record its progress goes through closeJournal, which removes the
 * file only if all its lines are finished and nothing marked it to be kept.
 */
#include "loader/JournalCursor.h"

#include "platform/LoggedValue.h"

#include <algorithm>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr const char* REJECTED_LOG = "Rejected line moved to SQLRouterRejected.txt: ";

// lstat does not follow a symbolic link, so a link counts as no regular file.
bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

JournalCursor::JournalCursor(const SpoolFiles& spool, std::deque<std::string>& memoryLines,
                             LogFn log, ClosedFn closed)
    : m_spool(spool), m_memory(memoryLines), m_log(std::move(log)), m_closed(std::move(closed)) {}

JournalCursor::~JournalCursor() = default;

bool JournalCursor::open(int serial) {
    const std::string path = m_spool.journalPath(serial);
    Journal journal;
    journal.serial = serial;
    // Done before the count, so that `total` describes the file as this step leaves it; if it
    // fails, the journal is never removed by this cursor.
    journal.keepOnDisk = !m_spool.setAsideTornTail(path);
    const std::optional<std::size_t> total = m_spool.countLines(path);
    const std::optional<long> progress = m_spool.readProgress(serial);
    if (total && progress)
        journal.reader = m_spool.openLines(path);
    if (!journal.reader) {
        // Something that is no regular file has been named in the log already.
        if (isRegularFile(path))
            m_log("getLastData() Error!:" + path);
        return false;
    }
    journal.total = *total;
    // Recorded progress beyond the end is cut to the count: 7 of 5 lines becomes 5, and next()
    // then closes the journal at once.
    journal.next = std::min(static_cast<std::size_t>(*progress), *total);
    if (!journal.reader->skip(journal.next)) {
        m_log("getLastData() Error!:" + path);
        return false;
    }
    // Assigned only after every step has succeeded, so a failed open leaves the cursor as it was.
    m_journal = std::move(journal);
    m_memoryReady = 0;
    return true;
}

int JournalCursor::journalSerial() const {
    return m_journal ? m_journal->serial : 0;
}

bool JournalCursor::readLine(Journal& journal, bool first) {
    // Lines read ahead count as read: with `next` at 3, two ready and a total of 5, nothing is
    // left to read.
    if (journal.broken || journal.next + journal.ready.size() >= journal.total)
        return false;
    // Only the first may be long: its copy goes to the rejected file as it is read, and nothing
    // else may be set aside in the middle of it.
    if (!first && !journal.reader->nextFits(MAX_ROW_LINE))
        return false;
    std::unique_ptr<SpoolFiles::RejectedLine> copy;
    bool copyFailed = false;
    const auto spill = [&](std::string_view piece) {
        // Created with the first piece, so a line that is never spilled opens no copy.
        if (!copy)
            copy = std::make_unique<SpoolFiles::RejectedLine>(m_spool);
        copyFailed = !copy->add(piece);
        return !copyFailed;
    };
    std::string line;
    switch (journal.reader->next(line, MAX_ROW_LINE, spill)) {
    case platform::LineReader::Result::Line:
        journal.readyBytes += line.size();
        journal.ready.push_back(std::move(line));
        return true;
    case platform::LineReader::Result::LongLine:
        journal.longLine = std::move(copy);
        journal.longLength = journal.reader->longLength();
        journal.ready.push_back(std::move(line));
        return true;
    case platform::LineReader::Result::End:
        // Fewer lines than were counted: the file changed under the reader.
        break;
    case platform::LineReader::Result::Error:
        m_log(copyFailed ? LAST_RESORT_ERROR + m_spool.rejectedPath()
                         : "getLastData() Error!:" + m_spool.journalPath(journal.serial));
        break;
    }
    // Stops further reading, but lines already in `ready` are still handed out; the journal is
    // closed once they are finished.
    journal.broken = true;
    journal.keepOnDisk = true;
    return false;
}

std::size_t JournalCursor::next(std::size_t most) {
    // At least one line is asked for, so a result of 0 means that neither the journal nor memory
    // has any left.
    most = std::max<std::size_t>(most, 1);
    while (m_journal) {
        Journal& journal = *m_journal;
        if (journal.ready.empty() && !readLine(journal, true)) {
            closeJournal();
            continue;
        }
        // A long line is handed out with nothing read behind it. The byte limit is checked before
        // each read, so the last line may go over it.
        while (!journal.longLine && journal.ready.size() < most &&
               journal.readyBytes < READ_AHEAD_BYTES && readLine(journal, false)) {
        }
        // An earlier call with a larger `most` may have left more lines ready than are wanted now.
        return std::min(journal.ready.size(), most);
    }
    m_memoryReady = std::min(most, m_memory.size());
    return m_memoryReady;
}

const std::string& JournalCursor::line(std::size_t i) const {
    return m_journal ? m_journal->ready[i] : m_memory[i];
}

bool JournalCursor::headIsLong() const {
    return m_journal && m_journal->longLine;
}

// Needs headIsLong() to be true. The line stays at the head until finish() is called for it, and
// after a failure it still counts as long.
bool JournalCursor::setAsideLongHead() {
    Journal& journal = *m_journal;
    if (!journal.longLine->finish()) {
        m_log(LAST_RESORT_ERROR + m_spool.rejectedPath());
        return false;
    }
    journal.longLine.reset();
    m_log(REJECTED_LOG + platform::loggedValue(journal.ready.front(), journal.longLength));
    return true;
}

bool JournalCursor::canRecord() {
    if (!m_journal)
        return true;
    Journal& journal = *m_journal;
    // Writes the unchanged position as a trial, until it has succeeded once for this journal. A
    // caller can thus learn before working on a line whether finishing it could be recorded.
    if (!journal.progressWritable)
        journal.progressWritable =
            m_spool.writeProgress(journal.serial, static_cast<long>(journal.next));
    if (!journal.progressWritable)
        reportProgressFailure();
    return journal.progressWritable;
}

bool JournalCursor::finish(std::size_t count) {
    if (!m_journal) {
        count = std::min(count, m_memory.size());
        m_memory.erase(m_memory.begin(), m_memory.begin() + static_cast<std::ptrdiff_t>(count));
        m_memoryReady -= std::min(count, m_memoryReady);
        return true;
    }
    Journal& journal = *m_journal;
    count = std::min(count, journal.ready.size());
    for (std::size_t i = 0; i < count; ++i) {
        // A long line was never added to `readyBytes`, so the subtraction is limited to keep it
        // from wrapping below zero.
        journal.readyBytes -= std::min(journal.readyBytes, journal.ready.front().size());
        journal.ready.pop_front();
    }
    journal.next += count;
    journal.longLine.reset();
    // From position 10, finishing 3 lines records 13. If that fails, the journal is closed but
    // kept, and the lines just finished are not covered by the recorded progress.
    if (m_spool.writeProgress(journal.serial, static_cast<long>(journal.next)))
        return true;
    reportProgressFailure();
    leave();
    return false;
}

// Does not move the cursor; the line still has to be finished.
bool JournalCursor::setAside(const std::string& line) {
    if (!m_spool.reject(line)) {
        m_log(LAST_RESORT_ERROR + m_spool.rejectedPath());
        return false;
    }
    m_log(REJECTED_LOG + platform::loggedValue(line));
    return true;
}

void JournalCursor::reportProgressFailure() {
    m_log("Cannot record the progress of " + m_spool.journalPath(m_journal->serial) +
          "; its lines wait for a later loader");
}

void JournalCursor::leave() {
    m_journal->keepOnDisk = true;
    closeJournal();
}

void JournalCursor::closeJournal() {
    const int serial = m_journal->serial;
    const bool done = !m_journal->keepOnDisk && m_journal->next >= m_journal->total;
    // The reader goes before the file is removed, and `m_closed` runs last, when journalSerial()
    // already gives 0. The serial is copied first because the reset destroys it.
    m_journal.reset();
    if (done)
        m_spool.removeJournal(serial);
    else
        m_spool.closeProgress();
    m_closed(serial);
}

// Unlike closeJournal, this neither removes the file nor closes the progress nor calls `m_closed`;
// the caller gets the serial, or 0 when no journal was open.
int JournalCursor::drop() {
    const int serial = journalSerial();
    m_journal.reset();
    return serial;
}

std::size_t JournalCursor::linesLeft() const {
    // Lines read ahead but not finished still count: total 10, `next` 4 and two lines in memory
    // give 8.
    return m_memory.size() + (m_journal ? m_journal->total - m_journal->next : 0);
}

// Looks past the lines already read ahead, without taking anything. At a journal's last line it
// gives none, even if lines wait in memory.
std::optional<std::string> JournalCursor::peekAfter() const {
    if (m_journal) {
        const Journal& journal = *m_journal;
        if (journal.next + journal.ready.size() < journal.total && !journal.broken)
            return journal.reader->peek(MAX_ROW_LINE);
        return std::nullopt;
    }
    if (m_memoryReady < m_memory.size())
        return m_memory[m_memoryReady];
    return std::nullopt;
}
