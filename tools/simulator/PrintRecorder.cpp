/*
 * Collects each printed table row by row and files it as one unit when its printing ends. begin()
 * hands out a PrintRecord that gathers rows without taking the recorder's lock, in memory or in a
 * temporary file as the settings at that moment ask. finish() or the destructor passes it back to
 * commit(), which under the lock counts it, copies it to the record file and keeps it for
 * printed(). A PrintRecord holds a reference to its recorder, so the recorder must outlive it.
 */
#include "tools/simulator/PrintRecorder.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

void writeRow(std::FILE* file, const TableRow& row) {
    std::fprintf(file, "%s %s %llu %llu\n", dottedAddress(row.source).c_str(),
                 dottedAddress(row.destination).c_str(),
                 static_cast<unsigned long long>(row.packets),
                 static_cast<unsigned long long>(row.bytes));
}

} // namespace

PrintRecorder::~PrintRecorder() {
    closeFile();
}

void PrintRecorder::setKeepInMemory(bool keep) {
    std::lock_guard lock(m_mutex);
    m_keep = keep;
}

bool PrintRecorder::openFile(const std::string& path, std::string* error) {
    std::lock_guard lock(m_mutex);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (path.empty())
        return true;
    m_file = std::fopen(path.c_str(), "ae");
    if (!m_file) {
        if (error)
            *error = "cannot open record file " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void PrintRecorder::closeFile() {
    openFile({}, nullptr);
}

std::vector<PrintedCheckpoint> PrintRecorder::printed() const {
    std::lock_guard lock(m_mutex);
    std::vector<PrintedCheckpoint> result;
    result.reserve(m_printed.size());
    for (const Stored& stored : m_printed) {
        PrintedCheckpoint& table = result.emplace_back();
        table.connection = stored.connection;
        table.checkpoint = stored.serial;
        table.activeTable = stored.activeTable;
        table.complete = stored.complete;
        table.rows.reserve(stored.rows.size());
        for (const TableRow& row : stored.rows)
            table.rows.push_back({dottedAddress(row.source), dottedAddress(row.destination),
                                  row.packets, row.bytes});
    }
    return result;
}

std::size_t PrintRecorder::count() const {
    std::lock_guard lock(m_mutex);
    return m_count;
}

bool PrintRecorder::waitFor(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_mutex);
    // The count is tested before any waiting, so a number already reached returns true at once.
    // m_count never goes back, which makes it the total since the recorder was made.
    return m_changed.wait_for(lock, timeout, [&] { return m_count >= count; });
}

std::unique_ptr<PrintRecord> PrintRecorder::begin(int connection, uint64_t serial,
                                                  bool activeTable) {
    std::lock_guard lock(m_mutex);
    return std::unique_ptr<PrintRecord>(
        new PrintRecord(*this, connection, serial, activeTable, m_keep, m_file != nullptr));
}

void PrintRecorder::commit(PrintRecord& record, bool complete) {
    std::lock_guard lock(m_mutex);
    ++m_count;
    if (m_file) {
        // The header needs the final row count and the outcome, so it can be written only now,
        // ahead of the spooled rows.
        std::fprintf(m_file, "# %s %llu %s rows=%zu connection=%d\n",
                     record.m_activeTable ? "active" : "checkpoint",
                     static_cast<unsigned long long>(record.m_serial),
                     complete ? "complete" : "partial", record.m_count, record.m_connection);
        if (record.m_spool) {
            std::rewind(record.m_spool);
            char buffer[65536];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, record.m_spool)) > 0)
                std::fwrite(buffer, 1, n, m_file);
        } else {
            for (const TableRow& row : record.m_rows)
                writeRow(m_file, row);
        }
        // Flushed before the waiters are woken, so whoever returns from waitFor() finds the entry
        // in the file.
        std::fflush(m_file);
    }
    // Comes after the file output because the move empties m_rows, which the branch without a
    // spool still reads.
    if (record.m_keep)
        m_printed.push_back({record.m_connection, record.m_serial, record.m_activeTable, complete,
                             std::move(record.m_rows)});
    m_changed.notify_all();
}

PrintRecord::PrintRecord(PrintRecorder& owner, int connection, uint64_t serial, bool activeTable,
                         bool keep, bool spool)
    : m_owner(owner), m_connection(connection), m_serial(serial), m_activeTable(activeTable),
      m_keep(keep) {
    if (spool)
        m_spool = std::tmpfile();
    m_inMemory = keep || (spool && !m_spool);
}

PrintRecord::~PrintRecord() {
    // finish() must run before the spool is closed, since commit() copies the rows out of it.
    if (!m_finished)
        finish(false);
    if (m_spool)
        std::fclose(m_spool);
}

void PrintRecord::add(const TableRow& row) {
    ++m_count;
    if (m_inMemory)
        m_rows.push_back(row);
    if (m_spool)
        writeRow(m_spool, row);
}

void PrintRecord::finish(bool complete) {
    // A table is committed once, however often this is called; the first outcome stands.
    if (m_finished)
        return;
    m_finished = true;
    m_owner.commit(*this, complete);
}

} // namespace sim
