#pragma once
// One loader: a worker thread that takes over the shared spool file and any orphaned journals,
// inserts their rows into OSKA_TRAFFIC and leaves whatever it could not finish on disk for the
// next loader.

#include "loader/LoaderDatabase.h"
#include "loader/LoaderHost.h"
#include "loader/NameResolver.h"
#include "loader/SpoolFiles.h"
#include "platform/WorkerThread.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class CSqlThread : public platform::WorkerThread {
public:
    CSqlThread();
    // Waits for the thread when it was started: its steps use this object's members.
    ~CSqlThread() override;

    // Resumes the created thread (use this rather than resume()).
    void start();

    // Set by startLoader before the thread is resumed.
    LoaderHost* m_owner = nullptr;
    int m_serial = 0;
    bool m_dnsOnly = false;

    // Lines that existed only in memory when the loader took over; loaded before the journals.
    std::deque<std::string> m_lines;
    std::string m_sharedSpoolPath;
    std::string m_loaderSpoolPath;

    // Reads a spool file's pieces (file order, the piece after the last line end included) into
    // `lines`. A missing file yields none; false when it cannot be read.
    bool getLastData(std::string fileName, std::vector<std::string>& lines);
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
    // One owned journal. Its lines are read when its turn comes and dropped when it is done, so
    // a long outage's worth of journals is never in memory at once.
    struct Journal {
        int serial = 0;
        std::size_t total = 0; // complete lines
        std::size_t next = 0;  // first line not finished
        bool loaded = false;
        bool keepOnDisk = false;       // unreadable, or its torn last line could not be set aside
        bool progressWritable = false; // its progress file took a write in this loader
        std::vector<std::string> lines;
    };

    void surveyJournals();
    bool loadJournal(Journal& journal);
    // Positions on the next unfinished line, removing journals that are done; false when none.
    bool hasLine();
    const std::string& headLine() const;
    // Before the head is inserted: false (and logged) when it comes from a journal whose
    // progress cannot be recorded (read-only or full spool directory), so that it is left for a
    // later loader instead of being inserted again after every restart.
    bool canRecordHead();
    // False (and logged) when the head came from a journal and its progress could not be
    // recorded.
    bool finishHead();
    void reportProgressFailure();
    std::size_t linesLeft() const;
    bool setAside(const std::string& line);
    void runAfterLoadStatement();

    std::unique_ptr<SpoolFiles> m_spool;
    // The resolver outlives the database: closing the connection releases the resolver's query.
    std::unique_ptr<NameResolver> m_resolver;
    std::unique_ptr<LoaderDatabase> m_database;
    // Serials this loader owns in the pending queue's m_ownedJournals: its own, then the adopted.
    std::vector<int> m_journalSerials;
    std::vector<Journal> m_journals;
    std::size_t m_currentJournal = 0;
    bool m_started = false;
};
