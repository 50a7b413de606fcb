#include "loader/CSqlThread.h"

#include "loader/RecordParser.h"

#include <algorithm>
#include <exception>
#include <sys/stat.h>

namespace {

constexpr const char* LAST_RESORT_ERROR = "bool CSqlThread::theLastResort() Error! ";
constexpr const char* REJECTED_LOG = "Rejected line moved to SQLRouterRejected.txt: ";

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CSqlThread::CSqlThread() = default;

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
    const int current = m_journal ? m_journal->serial : 0;
    m_journal.reset();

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
        if (openJournal(serial))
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
        openJournal(m_serial);
        return true;
    }
    return false;
}

bool CSqlThread::openJournal(int serial) {
    const std::string path = m_spool->journalPath(serial);
    Journal journal;
    journal.serial = serial;
    journal.keepOnDisk = !m_spool->setAsideTornTail(path);
    const std::optional<std::size_t> total = m_spool->countLines(path);
    const std::optional<long> progress = m_spool->readProgress(serial);
    if (total && progress)
        journal.reader = m_spool->openLines(path);
    if (!journal.reader) {
        // Something that is no regular file has been named in the log already.
        if (isRegularFile(path))
            postLog("getLastData() Error!:" + path);
        return false;
    }
    journal.total = *total;
    journal.next = std::min(static_cast<std::size_t>(*progress), *total);
    if (!journal.reader->skip(journal.next)) {
        postLog("getLastData() Error!:" + path);
        return false;
    }
    m_journal = std::move(journal);
    return true;
}

bool CSqlThread::readHead(Journal& journal) {
    if (journal.next >= journal.total)
        return false;
    std::unique_ptr<SpoolFiles::RejectedLine> copy;
    bool copyFailed = false;
    // A line too long for a row goes straight on into the rejected file as it is read.
    const auto spill = [&](std::string_view piece) {
        if (!copy)
            copy = std::make_unique<SpoolFiles::RejectedLine>(*m_spool);
        copyFailed = !copy->add(piece);
        return !copyFailed;
    };
    switch (journal.reader->next(journal.line, MAX_ROW_LINE, spill)) {
    case platform::LineReader::Result::Line:
        journal.headRead = true;
        return true;
    case platform::LineReader::Result::LongLine:
        journal.longLine = std::move(copy);
        journal.longLength = journal.reader->longLength();
        journal.headRead = true;
        return true;
    case platform::LineReader::Result::End:
        // Fewer lines than were counted: the file changed under the reader.
        break;
    case platform::LineReader::Result::Error:
        postLog(copyFailed ? LAST_RESORT_ERROR + m_spool->rejectedPath()
                           : "getLastData() Error!:" + m_spool->journalPath(journal.serial));
        break;
    }
    journal.keepOnDisk = true;
    return false;
}

bool CSqlThread::hasLine() {
    while (m_journal) {
        if (m_journal->headRead || readHead(*m_journal))
            return true;
        closeJournal();
    }
    return !m_lines.empty();
}

const std::string& CSqlThread::headLine() const {
    return m_journal ? m_journal->line : m_lines.front();
}

void CSqlThread::leaveJournal() {
    m_journal->keepOnDisk = true;
    closeJournal();
}

void CSqlThread::closeJournal() {
    const int serial = m_journal->serial;
    const bool done = !m_journal->keepOnDisk && m_journal->next >= m_journal->total;
    m_journal.reset();
    if (done)
        m_spool->removeJournal(serial);
    else
        m_spool->closeProgress();
    if (serial != m_serial)
        m_owner->pendingQueue().releaseJournal(serial);
}

bool CSqlThread::canRecordHead() {
    if (!m_journal)
        return true;
    Journal& journal = *m_journal;
    if (!journal.progressWritable)
        journal.progressWritable =
            m_spool->writeProgress(journal.serial, static_cast<long>(journal.next));
    if (!journal.progressWritable)
        reportProgressFailure();
    return journal.progressWritable;
}

bool CSqlThread::finishHead() {
    m_linesSinceAfterLoad = true;
    if (!m_journal) {
        m_lines.pop_front();
        return true;
    }
    Journal& journal = *m_journal;
    ++journal.next;
    journal.headRead = false;
    // Not synced: a killed process leaves its writes in the page cache, and after a power loss
    // the rows since the last flush are inserted once more, never lost.
    if (m_spool->writeProgress(journal.serial, static_cast<long>(journal.next)))
        return true;
    reportProgressFailure();
    leaveJournal();
    return false;
}

void CSqlThread::reportProgressFailure() {
    postLog("Cannot record the progress of " + m_spool->journalPath(m_journal->serial) +
            "; its lines wait for a later loader");
}

bool CSqlThread::setAsideLongHead() {
    Journal& journal = *m_journal;
    if (!journal.longLine->finish()) {
        postLog(LAST_RESORT_ERROR + m_spool->rejectedPath());
        return false;
    }
    journal.longLine.reset();
    postLog(REJECTED_LOG + platform::loggedValue(journal.line, journal.longLength));
    return true;
}

std::size_t CSqlThread::linesLeft() const {
    return m_lines.size() + (m_journal ? m_journal->total - m_journal->next : 0);
}

bool CSqlThread::setAside(const std::string& line) {
    if (!m_spool->reject(line)) {
        postLog(LAST_RESORT_ERROR + m_spool->rejectedPath());
        return false;
    }
    postLog(REJECTED_LOG + platform::loggedValue(line));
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
        if (!hasLine()) {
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
        if (!canRecordHead()) {
            leaveJournal();
            failures = 0;
            continue;
        }
        if (m_journal && m_journal->longLine) {
            if (!setAsideLongHead())
                leaveJournal();
            else
                finishHead();
            failures = 0;
            continue;
        }
        const std::string& line = headLine();
        const std::optional<AccountingRecord> record = parseQueuedLine(line);
        if (!record) {
            finishHead();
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
            m_owner->lineInserted(linesLeft());
            // A row whose count fails is in the table all the same: it alone is inserted again.
            finishHead();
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
        finishHead();
    }
    // Loading stopped half-way, or nothing more waits. A loader that had nothing to load still
    // says so with its Start and Finish lines.
    if (m_linesSinceAfterLoad || !m_afterLoadRan)
        runAfterLoadStatement();
    m_owner->restLines(linesLeft());
    return true;
}

void CSqlThread::askNextNames() {
    std::optional<std::string> next;
    if (m_journal) {
        if (m_journal->next + 1 < m_journal->total)
            next = m_journal->reader->peek(MAX_ROW_LINE);
    } else if (m_lines.size() > 1) {
        next = m_lines[1];
    }
    if (!next)
        return;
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
