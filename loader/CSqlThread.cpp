#include "loader/CSqlThread.h"

#include "loader/RecordParser.h"

#include <exception>

namespace {

constexpr const char* LAST_RESORT_ERROR = JournalCursor::LAST_RESORT_ERROR;

} // namespace

CSqlThread::CSqlThread(LoaderHost& owner, int serial, bool dnsOnly)
    : m_owner(&owner), m_serial(serial), m_dnsOnly(dnsOnly) {}

// The base class would join only after this object's members are gone.
CSqlThread::~CSqlThread() {
    if (m_started)
        join();
}

void CSqlThread::start() {
    m_started = true;
    resume();
}

bool CSqlThread::InitInstance() {
    m_inGate = m_owner->pendingQueue().enterLoader(m_serial);
    try {
        auto log = [this](const std::string& text) { postLog(text); };
        m_spool = std::make_unique<SpoolFiles>(m_owner->spoolDirectory(), log);
        m_sharedSpoolPath = m_spool->sharedPath();
        m_loaderSpoolPath = m_spool->journalPath(m_serial);
        m_resolver = std::make_unique<NameResolver>(
            m_dnsOnly, [this] { return m_database ? m_database->connection() : nullptr; }, log);
        m_database = std::make_unique<LoaderDatabase>(m_owner->connectionSettings(), log);
        m_database->setBeforeClose([this] { m_resolver->releaseConnection(); });
        m_cursor = std::make_unique<JournalCursor>(*m_spool, m_lines, log, [this](int serial) {
            // Its own journal stays its own until it ends: ExitInstance may write to it.
            if (serial != m_serial)
                m_owner->pendingQueue().releaseJournal(serial);
        });
        return true;
    } catch (const std::exception&) {
        postLog("Thread InitInstance() Error!");
        return false;
    }
}

int CSqlThread::Run() {
    try {
        updateSQL();
    } catch (const std::exception&) {
        postLog("Thread updateSQL() Error!");
    }
    return 0;
}

int CSqlThread::ExitInstance() {
    PendingQueue& queue = m_owner->pendingQueue();
    queue.leaveLoader(m_inGate);
    try {
        // The URL query's statement belongs to the connection, so it goes first.
        if (m_resolver)
            m_resolver->releaseConnection();
        if (m_database)
            m_database->close();
    } catch (const std::exception&) {
        postLog("Thread ExitInstance() Error!");
    }
    // A copy of a long line not yet ended is cut off the rejected file with it.
    const int current = m_cursor ? m_cursor->drop() : 0;

    // The journals are still this loader's: nobody else writes or takes them meanwhile.
    if (!m_lines.empty()) {
        bool tailClean = false;
        try {
            // A torn last line would swallow the first line appended after it, and the progress
            // of an earlier journal of this name would skip them.
            tailClean = m_spool && m_spool->setAsideTornTail(m_loaderSpoolPath) &&
                        m_spool->removeStaleProgress(m_serial);
        } catch (const std::exception&) {
        }
        if (!tailClean)
            postLog(LAST_RESORT_ERROR + m_loaderSpoolPath);
        if (!tailClean || !theLastResort(m_loaderSpoolPath))
            queue.handBack(m_lines);
    }
    // Journals still on disk are taken by the next loader.
    queue.releaseJournal(m_serial);
    if (current != 0)
        queue.releaseJournal(current);
    return 0;
}

bool CSqlThread::theLastResort(std::string fileName) {
    if (m_lines.empty())
        return true;
    try {
        if (platform::appendLines(fileName, m_lines, true))
            return true;
    } catch (const std::exception&) {
    }
    postLog(LAST_RESORT_ERROR + fileName);
    return false;
}

void CSqlThread::postLog(const std::string& text) {
    m_owner->loaderLog(text);
}

bool CSqlThread::connectDatabase() {
    return m_database && m_database->connectDatabase();
}

bool CSqlThread::executeSql(std::string statement) {
    return m_database && m_database->executeSql(statement);
}

bool CSqlThread::workWaits() {
    if (m_waiting.empty()) {
        for (const int serial : m_spool->journalsByAge())
            if (m_taken.count(serial) == 0)
                m_waiting.push_back(serial);
    }
    return m_owner->pendingQueue().workWaits(m_waiting, *m_spool);
}

bool CSqlThread::takeWork() {
    PendingQueue& queue = m_owner->pendingQueue();
    while (!m_waiting.empty()) {
        const int serial = m_waiting.front();
        m_waiting.pop_front();
        if (m_taken.count(serial) != 0)
            continue;
        if (!queue.ownJournal(serial))
            continue;
        m_taken.insert(serial);
        if (m_cursor->open(serial))
            return true;
        queue.releaseJournal(serial);
    }
    // The shared spool file's lines are newer than any journal's.
    return takeShared();
}

bool CSqlThread::takeShared() {
    switch (m_owner->pendingQueue().takeForLoader(m_serial, *m_spool, m_lines)) {
    case PendingQueue::Taken::Nothing:
        return false;
    case PendingQueue::Taken::MemoryOnly:
        return true;
    case PendingQueue::Taken::Journal:
        // A journal that cannot be opened stays on disk for a later loader.
        m_cursor->open(m_serial);
        return true;
    }
    return false;
}

void CSqlThread::finishLines(std::size_t count) {
    m_linesSinceAfterLoad = true;
    m_cursor->finish(count);
}

bool CSqlThread::setAside(const std::string& line) {
    if (!m_cursor->setAside(line))
        return false;
    m_owner->rowSetAside();
    return true;
}

bool CSqlThread::rowIsToBlame(LoaderDatabase::InsertResult result) {
    // Its time stamp names no moment: no database would take it, and none saw it.
    if (result == LoaderDatabase::InsertResult::NotACalendarTime)
        return true;
    const std::optional<platform::OdbcErrorKind> kind = m_database->lastInsertError();
    if (result == LoaderDatabase::InsertResult::NoConnection || !kind)
        return false;
    switch (*kind) {
    // The server went away or is busy, takes no row now (read-only, disk full) or cannot run the
    // insert at all (no such table, no right to it): every row would fail alike, and they all
    // wait for a later loader.
    case platform::OdbcErrorKind::Connection:
    case platform::OdbcErrorKind::Timeout:
    case platform::OdbcErrorKind::Transaction:
    case platform::OdbcErrorKind::Syntax:
    case platform::OdbcErrorKind::Authorization:
    case platform::OdbcErrorKind::NoData:
    case platform::OdbcErrorKind::OutOfMemory:
    case platform::OdbcErrorKind::Unavailable:
        return false;
    case platform::OdbcErrorKind::Data:
    case platform::OdbcErrorKind::Constraint:
    case platform::OdbcErrorKind::Other:
        break;
    }
    // Refused twice while the connection answers: the row itself is the trouble, whatever the
    // SQLSTATE (a trigger's own exception, for one).
    return connectDatabase() && m_database->checkConnection();
}

bool CSqlThread::updateSQL() {
    const PendingQueue& queue = m_owner->pendingQueue();
    int failures = 0;
    while (queue.loadingAllowed()) {
        if (m_cursor->next() == 0) {
            // What was taken is done: its rows are rolled up now, not only once a backlog ends.
            if (m_linesSinceAfterLoad)
                runAfterLoadStatement();
            if (!workWaits())
                break;
            // Lines are taken over only once they can be loaded: until then they wait where they
            // are, so that an outage leaves one shared spool file, not a journal per poll.
            if (!connectDatabase())
                return false;
            if (!takeWork())
                break;
            continue;
        }
        if (!connectDatabase())
            return false;
        if (!m_cursor->canRecord()) {
            m_cursor->leave();
            failures = 0;
            continue;
        }
        if (m_cursor->headIsLong()) {
            if (!m_cursor->setAsideLongHead())
                m_cursor->leave();
            else
                finishLines(1);
            failures = 0;
            continue;
        }
        const std::string& line = m_cursor->line(0);
        const std::optional<AccountingRecord> record = parseQueuedLine(line);
        if (!record) {
            finishLines(1);
            failures = 0;
            continue;
        }
        std::string sourceName;
        std::string destinationName;
        m_resolver->resolveName(record->source, sourceName);
        m_resolver->resolveName(record->destination, destinationName);
        if (m_resolver->dnsOnly())
            askNextNames();
        const LoaderDatabase::InsertResult result =
            m_database->insertRow(*record, sourceName, destinationName);
        if (result == LoaderDatabase::InsertResult::Inserted) {
            m_owner->lineInserted(m_cursor->linesLeft());
            // A row whose count fails is in the table all the same: it alone is inserted again.
            finishLines(1);
            failures = 0;
            continue;
        }
        // The failed insert dropped the connection: the next pass logs in again and tries the
        // same row once more.
        if (result != LoaderDatabase::InsertResult::NotACalendarTime && ++failures < 2)
            continue;
        failures = 0;
        // Any other repeated failure leaves the rest for a later loader.
        if (!rowIsToBlame(result) || !setAside(line))
            break;
        finishLines(1);
    }
    // Loading stopped half-way, or nothing more waits. A loader that had nothing to load still
    // says so with its Start and Finish lines.
    if (m_linesSinceAfterLoad || !m_afterLoadRan)
        runAfterLoadStatement();
    m_owner->restLines(m_cursor->linesLeft());
    return true;
}

void CSqlThread::askNextNames() {
    if (const std::optional<std::string> next = m_cursor->peekAfter())
        if (const std::optional<AccountingRecord> record = parseQueuedLine(*next))
            m_resolver->expectNext(record->source, record->destination);
}

void CSqlThread::runAfterLoadStatement() {
    const std::string& statement = m_owner->connectionSettings().afterLoadSql;
    m_afterLoadRan = true;
    m_linesSinceAfterLoad = false;
    if (statement.empty())
        return;
    postLog("Start " + platform::loggedValue(statement));
    executeSql(statement);
    postLog("Finish " + platform::loggedValue(statement));
}
