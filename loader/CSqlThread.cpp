#include "loader/CSqlThread.h"

#include "loader/RecordParser.h"
#include "platform/LineFile.h"
#include "platform/Notifications.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <mutex>
#include <optional>
#include <sys/stat.h>

namespace {

constexpr const char* DEFAULT_AFTER_LOAD_SQL = "Exec splitDataFast";
constexpr const char* LAST_RESORT_ERROR = "bool CSqlThread::theLastResort() Error! ";

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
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
    platform::PendingQueue& queue = m_owner->pendingQueue();
    std::lock_guard lock(queue.m_queueMutex);
    queue.m_loaderGate += 1;
    queue.m_activeLoaders += 1;
    try {
        m_spool = std::make_unique<SpoolFiles>(m_owner->spoolDirectory());
        m_sharedSpoolPath = m_spool->sharedPath();
        m_loaderSpoolPath = m_spool->journalPath(m_serial);

        // Recorded here before the set takes it, so that ExitInstance gives back whatever was
        // taken even when a later step throws.
        m_journalSerials.push_back(m_serial);
        queue.m_ownedJournals.insert(m_serial);
        m_spool->takeSharedAsJournal(m_serial);
        if (!fileExists(m_sharedSpoolPath))
            queue.m_pendingLines.clear();
        m_lines = std::move(queue.m_unspooledLines);
        queue.m_unspooledLines.clear();

        // A journal nobody owns was left by a loader that never reached its end (the program was
        // killed); its lines are loaded here.
        for (const int serial : m_spool->journalSerials()) {
            if (queue.m_ownedJournals.count(serial) != 0)
                continue;
            m_journalSerials.push_back(serial);
            queue.m_ownedJournals.insert(serial);
        }

        auto log = [this](const std::string& text) { postLog(text); };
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
        surveyJournals();
        updateSQL();
    } catch (const std::exception&) {
        postLog("Thread updateSQL() Error!");
    }
    return 0;
}

int CSqlThread::ExitInstance() {
    platform::PendingQueue& queue = m_owner->pendingQueue();
    {
        std::lock_guard lock(queue.m_queueMutex);
        queue.m_loaderGate -= 1;
        queue.m_activeLoaders -= 1;
    }
    try {
        // The URL query's statement belongs to the connection, so it goes first.
        if (m_resolver)
            m_resolver->releaseConnection();
        if (m_database)
            m_database->close();
    } catch (const std::exception&) {
        postLog("Thread ExitInstance() Error!");
    }

    std::lock_guard lock(queue.m_queueMutex);
    if (!m_lines.empty()) {
        bool tailClean = false;
        try {
            // A torn last line would swallow the first line appended after it.
            tailClean = m_spool && m_spool->setAsideTornTail(m_loaderSpoolPath);
        } catch (const std::exception&) {
        }
        if (!tailClean)
            postLog(LAST_RESORT_ERROR + m_loaderSpoolPath);
        if (!tailClean || !theLastResort(m_loaderSpoolPath)) {
            // They are older than anything captured since, so they go back in front.
            queue.m_unspooledLines.insert(queue.m_unspooledLines.begin(),
                                          std::make_move_iterator(m_lines.begin()),
                                          std::make_move_iterator(m_lines.end()));
            m_lines.clear();
        }
    }
    // Journals still on disk become orphans that the next loader adopts.
    for (const int serial : m_journalSerials)
        queue.m_ownedJournals.erase(serial);
    return 0;
}

bool CSqlThread::getLastData(std::string fileName, std::vector<std::string>& lines) {
    try {
        auto pieces = platform::readLinePieces(fileName);
        if (!pieces)
            return false;
        lines.insert(lines.end(), std::make_move_iterator(pieces->begin()),
                     std::make_move_iterator(pieces->end()));
        return true;
    } catch (const std::exception&) {
        postLog("getLastData() Error!:" + fileName);
        return false;
    }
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
    platform::postLogLine(m_owner->loaderWindow(), text);
}

bool CSqlThread::connectDatabase() {
    return m_database && m_database->connectDatabase();
}

bool CSqlThread::executeSql(std::string statement) {
    return m_database && m_database->executeSql(statement);
}

void CSqlThread::surveyJournals() {
    for (const int serial : m_journalSerials) {
        const std::string path = m_spool->journalPath(serial);
        if (!m_spool->hasJournal(serial))
            continue;
        Journal journal;
        journal.serial = serial;
        journal.keepOnDisk = !m_spool->setAsideTornTail(path);
        const std::optional<std::size_t> total = m_spool->countLines(path);
        // An unreadable journal stays on disk for a later loader.
        if (!total)
            continue;
        journal.total = *total;
        journal.next = std::min(static_cast<std::size_t>(m_spool->readProgress(serial)), *total);
        m_journals.push_back(std::move(journal));
    }
}

bool CSqlThread::loadJournal(Journal& journal) {
    std::vector<std::string> pieces;
    if (!getLastData(m_spool->journalPath(journal.serial), pieces)) {
        journal.keepOnDisk = true;
        return false;
    }
    // The piece after the last line end: empty, or a torn line that could not be set aside,
    // which is never loaded.
    if (!pieces.empty())
        pieces.pop_back();
    journal.total = pieces.size();
    journal.next = std::min(journal.next, journal.total);
    journal.lines = std::move(pieces);
    journal.loaded = true;
    return true;
}

bool CSqlThread::hasLine() {
    if (!m_lines.empty())
        return true;
    while (m_currentJournal < m_journals.size()) {
        Journal& journal = m_journals[m_currentJournal];
        if (journal.next < journal.total && (journal.loaded || loadJournal(journal)) &&
            journal.next < journal.total)
            return true;
        if (!journal.keepOnDisk)
            m_spool->removeJournal(journal.serial);
        journal.lines = {};
        ++m_currentJournal;
    }
    return false;
}

const std::string& CSqlThread::headLine() const {
    if (!m_lines.empty())
        return m_lines.front();
    const Journal& journal = m_journals[m_currentJournal];
    return journal.lines[journal.next];
}

bool CSqlThread::canRecordHead() {
    if (!m_lines.empty())
        return true;
    Journal& journal = m_journals[m_currentJournal];
    if (!journal.progressWritable)
        journal.progressWritable =
            m_spool->writeProgress(journal.serial, static_cast<long>(journal.next));
    if (!journal.progressWritable)
        reportProgressFailure();
    return journal.progressWritable;
}

bool CSqlThread::finishHead() {
    if (!m_lines.empty()) {
        m_lines.pop_front();
        return true;
    }
    Journal& journal = m_journals[m_currentJournal];
    ++journal.next;
    // Not synced: a killed process leaves its writes in the page cache, and after a power loss
    // the rows since the last flush are inserted once more, never lost.
    if (m_spool->writeProgress(journal.serial, static_cast<long>(journal.next)))
        return true;
    reportProgressFailure();
    return false;
}

void CSqlThread::reportProgressFailure() {
    postLog("Cannot record the progress of " +
            m_spool->journalPath(m_journals[m_currentJournal].serial) +
            "; its lines wait for a later loader");
}

std::size_t CSqlThread::linesLeft() const {
    std::size_t left = m_lines.size();
    for (std::size_t i = m_currentJournal; i < m_journals.size(); ++i)
        left += m_journals[i].total - m_journals[i].next;
    return left;
}

bool CSqlThread::setAside(const std::string& line) {
    std::deque<std::string> rejected{line};
    if (!platform::appendLines(m_spool->rejectedPath(), rejected, true)) {
        postLog(LAST_RESORT_ERROR + m_spool->rejectedPath());
        return false;
    }
    postLog("Rejected line moved to SQLRouterRejected.txt: " + line);
    return true;
}

bool CSqlThread::updateSQL() {
    platform::PendingQueue& queue = m_owner->pendingQueue();
    QObject* window = m_owner->loaderWindow();
    int failures = 0;
    while (hasLine() && queue.m_loaderGate.load() >= 1) {
        const std::string& line = headLine();
        if (!connectDatabase())
            return false;
        if (!canRecordHead())
            break;
        const std::optional<AccountingRecord> record = parseQueuedLine(line);
        if (!record) {
            if (!finishHead())
                break;
            failures = 0;
            continue;
        }
        std::string sourceName;
        std::string destinationName;
        m_resolver->resolveName(record->source, sourceName);
        m_resolver->resolveName(record->destination, destinationName);
        const LoaderDatabase::InsertResult result =
            m_database->insertRow(*record, sourceName, destinationName);
        if (result == LoaderDatabase::InsertResult::Inserted) {
            platform::postMessage(window, platform::WM_LINEINSERTED, 0, 0);
            platform::postMessage(window, platform::WM_RESTLINES, 0,
                                  static_cast<std::intptr_t>(linesLeft()));
            // A row whose count fails is in the table all the same: it alone is inserted again.
            if (!finishHead())
                break;
            failures = 0;
            continue;
        }
        // The failed insert dropped the connection: the next pass logs in again and tries the
        // same row once more.
        if (++failures < 2)
            continue;
        // Refused twice for its own values: set aside, so the rows behind it are not held up
        // for ever. Any other repeated failure leaves the rest in the journals for a later loader.
        if (result != LoaderDatabase::InsertResult::RowRejected || !setAside(line))
            break;
        if (!finishHead())
            break;
        failures = 0;
    }
    runAfterLoadStatement();
    platform::postMessage(window, platform::WM_RESTLINES, 0,
                          static_cast<std::intptr_t>(linesLeft()));
    return true;
}

void CSqlThread::runAfterLoadStatement() {
    const std::optional<std::string>& configured = m_owner->connectionSettings().afterLoadSql;
    const std::string statement = configured ? *configured : DEFAULT_AFTER_LOAD_SQL;
    if (statement.empty())
        return;
    postLog("Start " + statement);
    executeSql(statement);
    postLog("Finish " + statement);
}
