#pragma once
// One loader: a worker thread that, while loading is allowed and its connection is open, works
// through every journal that waits (oldest first), then takes the shared spool file over, and
// again as long as lines keep arriving; the after-load statement follows each of them. Whatever
// it does not finish stays on disk for the next loader.

#include "loader/LoaderDatabase.h"
#include "loader/LoaderHost.h"
#include "loader/NameResolver.h"
#include "platform/WorkerThread.h"
#include "spool/LineFile.h"
#include "spool/SpoolFiles.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>

class CSqlThread : public platform::WorkerThread {
public:
    CSqlThread();
    // Waits for the thread when it was started: its steps use this object's members.
    ~CSqlThread() override;

    // Resumes the created thread (use this rather than resume()).
    void start();

    // A line longer than this is no row: it is set aside without being held whole.
    static constexpr std::size_t MAX_ROW_LINE = platform::MAX_LINE_BYTES;
    // How much of such a line the log shows.
    static constexpr std::size_t LOGGED_PREFIX = platform::LOGGED_PREFIX;

    // Set by startLoader before the thread is resumed.
    LoaderHost* m_owner = nullptr;
    int m_serial = 0;
    bool m_dnsOnly = false;

    // Lines that existed only in memory when the loader took the shared spool file over; loaded
    // after that file's lines, which are older.
    std::deque<std::string> m_lines;
    std::string m_sharedSpoolPath;
    std::string m_loaderSpoolPath;

    // Appends all of m_lines to a spool file, emptying the list; lines not written stay.
    bool theLastResort(std::string fileName);
    void postLog(const std::string& text);
    bool updateSQL();
    bool connectDatabase();
    bool executeSql(std::string statement);

protected:
    bool InitInstance() override;
    int Run() override;
    int ExitInstance() override;

private:
    // The journal being loaded, read a line at a time.
    struct Journal {
        int serial = 0;
        std::size_t total = 0;         // complete lines
        std::size_t next = 0;          // first line not finished
        bool keepOnDisk = false;       // unreadable, or a line of it could not be finished
        bool progressWritable = false; // its progress file took a write in this loader
        std::unique_ptr<platform::LineReader> reader;
        bool headRead = false; // `line` holds line `next`
        std::string line;
        // Line `next` is too long for a row: its copy in the rejected file, not yet ended.
        std::unique_ptr<SpoolFiles::RejectedLine> longLine;
        std::uint64_t longLength = 0;
    };

    // Whether some journal nobody owns, or the shared spool file, holds lines.
    bool workWaits();
    // Takes the oldest journal nobody owns, or else the shared spool file; false when neither.
    bool takeWork();
    bool takeShared();
    bool openJournal(int serial);
    bool readHead(Journal& journal);
    // Positions on the next unfinished line of what was taken, closing journals that are done:
    // the journal's lines in file order, then m_lines.
    bool hasLine();
    const std::string& headLine() const;
    // The current journal is left as it stands for a later loader.
    void leaveJournal();
    void closeJournal();
    // Before the head is finished: false (and logged) when it comes from a journal whose progress
    // cannot be recorded (read-only or full spool directory), so that the journal is left for a
    // later loader instead of being inserted again after every restart.
    bool canRecordHead();
    bool finishHead();
    void reportProgressFailure();
    bool setAsideLongHead();
    std::size_t linesLeft() const;
    bool setAside(const std::string& line);
    // The second failure of a row: true when the row itself is to blame, so that it is set aside
    // rather than holding back every row behind it.
    bool rowIsToBlame(LoaderDatabase::InsertResult result);
    // The next row's names are asked for while this one is inserted (DNS only).
    void askNextNames();
    // After each journal or take-over worked through, and when loading stops half-way.
    void runAfterLoadStatement();

    std::unique_ptr<SpoolFiles> m_spool;
    // The resolver outlives the database: closing the connection releases the resolver's query.
    std::unique_ptr<NameResolver> m_resolver;
    std::unique_ptr<LoaderDatabase> m_database;
    std::optional<Journal> m_journal;
    // Journals seen waiting, oldest first, not yet looked at by this loader.
    std::deque<int> m_waiting;
    // Journals this loader has taken once: one it had to leave is not taken again.
    std::set<int> m_taken;
    bool m_inGate = false; // this loader counted itself in the gate
    // A line was finished (inserted, dropped or set aside) since the after-load statement ran.
    bool m_linesSinceAfterLoad = false;
    bool m_afterLoadRan = false;
    bool m_started = false;
};
