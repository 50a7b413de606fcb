#pragma once
// One loader: a worker thread that, while loading is allowed and its connection is open, works
// through every journal that waits (oldest first), then takes the shared spool file over, and
// again as long as lines keep arriving; the after-load statement follows each of them. Its load
// loop decides what a failure means: a row refused twice on a healthy connection is set aside,
// any other failure leaves the rest for a later loader. Where it stands in what it took is its
// JournalCursor; whatever it does not finish stays on disk for the next loader.

#include "loader/JournalCursor.h"
#include "loader/LoaderDatabase.h"
#include "loader/LoaderHost.h"
#include "loader/NameResolver.h"
#include "platform/WorkerThread.h"
#include "spool/SpoolFiles.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <string>

class CSqlThread : public platform::WorkerThread {
public:
    // A loader of `owner`'s whose own journal is `serial`; `dnsOnly`: Global/IPresolveDNS as
    // read when it was started.
    CSqlThread(LoaderHost& owner, int serial, bool dnsOnly);
    // Waits for the thread when it was started: its steps use this object's members.
    ~CSqlThread() override;

    // Resumes the created thread (use this rather than resume()).
    void start();

    int serial() const { return m_serial; }
    bool dnsOnly() const { return m_dnsOnly; }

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
    LoaderHost* m_owner;
    int m_serial;
    bool m_dnsOnly;

    // Lines that existed only in memory when the loader took the shared spool file over; loaded
    // after that file's lines, which are older.
    std::deque<std::string> m_lines;
    std::string m_sharedSpoolPath;
    std::string m_loaderSpoolPath;

    // Whether some journal nobody owns, or the shared spool file, holds lines.
    bool workWaits();
    // Takes the oldest journal nobody owns, or else the shared spool file; false when neither.
    bool takeWork();
    bool takeShared();
    // The first `count` lines at the cursor are finished (inserted, dropped or set aside).
    void finishLines(std::size_t count);
    // A row the database refused is set aside, and the host told.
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
    std::unique_ptr<JournalCursor> m_cursor;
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
