#pragma once
// Keeps what the simulator printed of each accounting table: in memory for the library's
// callers and, when asked, appended to a record file. Shared by all connections.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/simulator/PrintedCheckpoint.h"
#include "tools/simulator/TrafficGenerator.h"

namespace sim {

class PrintRecord;

class PrintRecorder {
public:
    PrintRecorder() = default;
    ~PrintRecorder();
    PrintRecorder(const PrintRecorder&) = delete;
    PrintRecorder& operator=(const PrintRecorder&) = delete;

    void setKeepInMemory(bool keep);
    // Opens `path` for appending (an empty path closes the file).
    bool openFile(const std::string& path, std::string* error);
    void closeFile();

    std::vector<PrintedCheckpoint> printed() const;
    std::size_t count() const;
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout) const;

    // Starts the record of one table being printed.
    std::unique_ptr<PrintRecord> begin(int connection, uint64_t serial, bool activeTable);

private:
    friend class PrintRecord;
    struct Stored {
        int connection;
        uint64_t serial;
        bool activeTable;
        bool complete;
        std::vector<TableRow> rows;
    };
    void commit(PrintRecord& record, bool complete);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_keep = true;
    std::FILE* m_file = nullptr;
    std::vector<Stored> m_printed;
    std::size_t m_count = 0;
};

// The rows of one table as they go out. Rows are spooled to a temporary file when a record file
// is kept, so that tables printed at the same time on several connections never interleave and
// a million-row table costs no memory.
class PrintRecord {
public:
    ~PrintRecord(); // an unfinished record is committed as partial
    PrintRecord(const PrintRecord&) = delete;
    PrintRecord& operator=(const PrintRecord&) = delete;

    void add(const TableRow& row);
    void finish(bool complete);

private:
    friend class PrintRecorder;
    PrintRecord(PrintRecorder& owner, int connection, uint64_t serial, bool activeTable, bool keep,
                bool spool);

    PrintRecorder& m_owner;
    int m_connection;
    uint64_t m_serial;
    bool m_activeTable;
    bool m_keep;             // for printed()
    bool m_inMemory = false; // rows go to m_rows: kept, or no spool file could be made
    std::vector<TableRow> m_rows;
    std::FILE* m_spool = nullptr;
    std::size_t m_count = 0;
    bool m_finished = false;
};

} // namespace sim
