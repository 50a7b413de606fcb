#pragma once
// Where a loader stands in what it has taken: the journal under way, read from the count its
// progress file holds on, that count kept with every line finished; then the lines that only
// memory held when the shared spool file was taken over, which are newer. Lines are handed out in
// groups (the next K, all from one of the two), and a group is finished as a whole: inserted,
// dropped, or a line of it set aside in the rejected file. A line too long for a row is no row:
// it goes to the rejected file byte for byte as it is read, without being held whole, and comes
// alone.

#include "spool/LineFile.h"
#include "spool/SpoolFiles.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class JournalCursor {
public:
    using LogFn = std::function<void(const std::string&)>;
    // A journal is closed: done (and removed) or left on disk for a later loader.
    using ClosedFn = std::function<void(int serial)>;

    // A line longer than this is no row.
    static constexpr std::size_t MAX_ROW_LINE = platform::MAX_LINE_BYTES;
    // Lines read ahead of the one under way hold at most this many bytes.
    static constexpr std::size_t READ_AHEAD_BYTES = 16 * 1024 * 1024;
    // The log line of a spool file that cannot be written: this, then the file's name.
    static constexpr const char* LAST_RESORT_ERROR = "bool CSqlThread::theLastResort() Error! ";

    // `memoryLines` are read once the journal is done; they are the loader's, which also adds to
    // them. `log` gets the lines about files that cannot be read or written.
    JournalCursor(const SpoolFiles& spool, std::deque<std::string>& memoryLines, LogFn log,
                  ClosedFn closed);
    JournalCursor(const JournalCursor&) = delete;
    JournalCursor& operator=(const JournalCursor&) = delete;
    ~JournalCursor();

    // Journal `serial` becomes the one under way, read from its progress on. False (and logged
    // unless it is no regular file, which is named elsewhere) when it cannot be read.
    bool open(int serial);
    // The journal under way, 0 when none.
    int journalSerial() const;

    // Up to `most` unfinished lines ready at the head, journals that are done closed on the way;
    // 0 when nothing is left. Fewer when the journal ends first, when a line too long for a row
    // (or one that may be) comes next, and past READ_AHEAD_BYTES. Lines already ready stay so.
    std::size_t next(std::size_t most = 1);
    // Ready line `i` (i < what next() returned).
    const std::string& line(std::size_t i) const;
    // The head is a line too long for a row, alone; line(0) holds its first MAX_ROW_LINE bytes.
    bool headIsLong() const;
    // Ends the long head's copy in the rejected file and logs it in short. False (logged) when
    // the copy cannot be ended.
    bool setAsideLongHead();

    // Before ready lines are finished: whether the journal's progress can be recorded. False
    // (logged) when not (a read-only or full spool folder), so that the journal is left for a
    // later loader instead of being inserted again after every restart.
    bool canRecord();
    // The first `count` ready lines are finished. Their count is recorded (not synced: a killed
    // process leaves its writes in the page cache, and after a power loss the rows since the last
    // flush are inserted once more, never lost); false (logged) when it cannot be, and the
    // journal is left for a later loader.
    bool finish(std::size_t count);
    // Sets a line aside in the rejected file as it stands, logged; it is finished like any other.
    // False (logged) when the rejected file cannot be written.
    bool setAside(const std::string& line);

    // The journal under way is left as it stands for a later loader.
    void leave();
    // The journal under way is let go as it stands, without a word (the loader ends): its
    // serial, 0 when none. A long line's copy not yet ended is cut off the rejected file.
    int drop();

    // Lines not finished: the journal's and memory's.
    std::size_t linesLeft() const;
    // The line after the ready ones, when it is at hand without reading (names asked ahead).
    std::optional<std::string> peekAfter() const;

private:
    struct Journal {
        int serial = 0;
        std::size_t total = 0;         // complete lines
        std::size_t next = 0;          // first line not finished
        bool keepOnDisk = false;       // unreadable, or a line of it could not be finished
        bool progressWritable = false; // its progress file took a write in this loader
        bool broken = false;           // a read failed: nothing more is read from it
        std::unique_ptr<platform::LineReader> reader;
        std::deque<std::string> ready; // lines `next` on, read
        std::size_t readyBytes = 0;
        // The head is too long for a row: its copy in the rejected file, not yet ended.
        std::unique_ptr<SpoolFiles::RejectedLine> longLine;
        std::uint64_t longLength = 0;
    };

    // Reads the journal's next line into its ready lines; `first`: it may be too long for a row.
    bool readLine(Journal& journal, bool first);
    void closeJournal();
    void reportProgressFailure();

    const SpoolFiles& m_spool;
    std::deque<std::string>& m_memory;
    std::size_t m_memoryReady = 0;
    LogFn m_log;
    ClosedFn m_closed;
    std::optional<Journal> m_journal;
};
