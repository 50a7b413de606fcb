/*
 * Checks that no traffic row is lost or duplicated between the router's output and the database.
 * Expected rows are gathered first, from printed tables or from queued lines, as a count per key
 * of source, destination, packets and bytes. The check then counts the same keys in OSKA_TRAFFIC,
 * in the rejected file and in the unfinished lines of the spool files, and compares the sums key
 * by key. Since keys are compared as text, every path has to build them in the same form.
 */
#include "tests/support/TrafficInvariant.h"

#include "loader/RecordParser.h"
#include "platform/OdbcConnection.h"
#include "tests/support/TestDatabases.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

namespace {

// Ids per query: a chunk's aggregate stays a few megabytes.
constexpr long long CHUNK_IDS = 50000;
// Handed to the query as its read limit; a text that reaches it is taken as cut off and ends the
// check with an exception.
constexpr std::size_t CHUNK_TEXT_LIMIT = 64 * 1024 * 1024;
constexpr std::size_t MAX_SAMPLES = 12;

// "007" becomes "7", and "000" or an empty string becomes "0". Expected keys get their numbers
// from std::to_string, so padded digits of a queued line would never match them.
std::string withoutLeadingZeros(const std::string& digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

// Binary mode keeps each CR and LF as written, which the line splitting relies on. A file that
// cannot be opened reads as empty.
std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// "SQLRouterList<N>.txt" -> N; 0 for the shared file and every other name.
int journalSerial(const std::string& name) {
    const std::string prefix = "SQLRouterList";
    // The shared file's name is exactly the prefix plus ".txt", so `<=` sends it out here and at
    // least one character is left for the digits.
    if (name.rfind(prefix, 0) != 0 || name.size() <= prefix.size() + 4 ||
        name.substr(name.size() - 4) != ".txt")
        return 0;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    const bool allDigits =
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    // "SQLRouterList12.txt" gives 12, while "SQLRouterList012.txt" gives 0. Five digits at most
    // keep std::stoi within int.
    if (digits.empty() || !allDigits || digits.front() == '0' || digits.size() > 5)
        return 0;
    return std::stoi(digits);
}

// Wider than journalSerial: the shared file and names such as "SQLRouterList.saved.txt" count too,
// and the ".done" files do not.
bool isSpoolFile(const std::string& name) {
    return name.rfind("SQLRouterList", 0) == 0 && name.size() > 4 &&
           name.substr(name.size() - 4) == ".txt";
}

// The number of lines already dealt with, read from the file beside the journal:
// SQLRouterList12.done for SQLRouterList12.txt. A missing or unreadable count means 0, so all the
// journal's lines still count as pending.
long progressOf(const std::filesystem::path& journal) {
    std::filesystem::path done = journal;
    done.replace_extension(".done");
    std::ifstream in(done, std::ios::binary);
    long count = 0;
    if (!(in >> count))
        return 0;
    return std::max(0L, count);
}

// Beyond the cap only the text is dropped; the figures go on counting.
void addSample(InvariantFigures& f, const std::string& what) {
    if (f.samples.size() < MAX_SAMPLES)
        f.samples.push_back(what);
}

} // namespace

std::ostream& operator<<(std::ostream& os, const InvariantFigures& f) {
    os << "expected=" << f.expected << " loaded=" << f.loaded << " pending=" << f.pending
       << " rejected=" << f.rejected << " torn=" << f.torn << " unloaded=" << f.unloaded
       << " lost=" << f.lost << " doubled=" << f.doubled << " unexpected=" << f.unexpected
       << " misnamed=" << f.misnamed;
    for (const std::string& s : f.samples)
        os << "\n  " << s;
    return os;
}

// Returns an empty key for a line that does not parse; callers test for that before they count.
std::string rowKeyOfLine(const std::string& queuedLine) {
    const auto record = parseQueuedLine(queuedLine);
    if (!record)
        return {};
    return record->source + ' ' + record->destination + ' ' + withoutLeadingZeros(record->packets) +
           ' ' + withoutLeadingZeros(record->bytes);
}

// The SQL at the end of TrafficInvariant::check spells out the same form, so the two must change
// together.
std::string assignedName(const std::string& address) {
    return "h-" + address + ".example";
}

void TrafficInvariant::addPrinted(const std::vector<sim::PrintedCheckpoint>& tables) {
    for (const sim::PrintedCheckpoint& table : tables) {
        // A checkpoint shown again (a resumed poll) is the same table in the same order: only
        // rows beyond its longest print so far are new.
        std::size_t from = 0;
        // Printed with 100 rows and later with 150, a checkpoint adds 100 and then 50; a later
        // print of 120 adds none. Rows of the active table are counted at every print.
        if (!table.activeTable) {
            std::size_t& seen = m_checkpointRows[table.checkpoint];
            from = std::min(seen, table.rows.size());
            seen = std::max(seen, table.rows.size());
        }
        for (std::size_t i = from; i < table.rows.size(); ++i) {
            const sim::PrintedRow& row = table.rows[i];
            ++m_expected[row.source + ' ' + row.destination + ' ' + std::to_string(row.packets) +
                         ' ' + std::to_string(row.bytes)];
            ++m_total;
        }
    }
}

void TrafficInvariant::addQueuedLine(const std::string& line) {
    const std::string key = rowKeyOfLine(line);
    // Thrown before either count changes, so m_total stays the sum of m_expected.
    if (key.empty())
        throw std::invalid_argument("not a row: " + line);
    ++m_expected[key];
    ++m_total;
}

std::unordered_map<std::string, long> loadedRowKeys(const std::string& db) {
    platform::OdbcConnection connection;
    connection.open(db);
    std::unordered_map<std::string, long> keys;
    const auto bound = connection.queryFirstText(
        "select coalesce(min(id),0)||' '||coalesce(max(id),0) from OSKA_TRAFFIC");
    // The `||` must mean concatenation in the session `db` opens, which on MariaDB depends on the
    // SQL mode; mariadbConnectionString() provides it.
    const std::string joined = kindOf(db) == TestDatabaseKind::MariaDB
                                   ? "group_concat(ips||' '||ipd||' '||packets||' '||bytes "
                                     "SEPARATOR '\\n')"
                                   : "string_agg(ips||' '||ipd||' '||packets||' '||bytes, chr(10))";
    std::istringstream range(bound.value_or("0 0"));
    long long first = 0;
    long long last = 0;
    range >> first >> last;
    // Ids 1 to 120000 take three queries, from 1, 50001 and 100001. An empty table gives the
    // bounds "0 0" and runs none; a gap in the ids gives an empty text.
    for (long long from = first; last > 0 && from <= last; from += CHUNK_IDS) {
        const std::string sql = "select coalesce(" + joined +
                                ", '') from OSKA_TRAFFIC where id >= " + std::to_string(from) +
                                " and id < " + std::to_string(from + CHUNK_IDS);
        const std::string text = connection.queryFirstText(sql, CHUNK_TEXT_LIMIT).value_or("");
        if (text.size() >= CHUNK_TEXT_LIMIT)
            throw std::runtime_error("row chunk longer than the read limit");
        std::size_t begin = 0;
        while (begin < text.size()) {
            std::size_t end = text.find('\n', begin);
            // The last row has no newline after it; `begin` then lands past the end and stops the
            // loop.
            if (end == std::string::npos)
                end = text.size();
            ++keys[text.substr(begin, end - begin)];
            begin = end + 1;
        }
    }
    return keys;
}

// A line counts once its CR is there, and LFs are dropped: "a\r\nb\r\nc" gives a and b, with c as
// the torn piece. The LF after the final CR is not a torn piece.
std::vector<std::string> unfinishedSpoolLines(const std::string& path,
                                              std::vector<std::string>* tornPieces) {
    const std::string text = readWhole(path);
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string::npos; cr = text.find('\r', begin)) {
        std::string line = text.substr(begin, cr - begin);
        std::erase(line, '\n');
        lines.push_back(std::move(line));
        begin = cr + 1;
    }
    std::string tail = text.substr(begin);
    std::erase(tail, '\n');
    if (!tail.empty() && tornPieces)
        tornPieces->push_back(tail);
    const std::filesystem::path p(path);
    if (journalSerial(p.filename().string()) != 0) {
        // Only numbered journals have progress to skip. The clamp keeps the erase inside the
        // vector when the recorded count exceeds the lines present.
        const long done = std::min<long>(progressOf(p), static_cast<long>(lines.size()));
        lines.erase(lines.begin(), lines.begin() + done);
    }
    return lines;
}

std::vector<std::string> fileLines(const std::string& path) {
    return unfinishedSpoolLines(path, nullptr);
}

// The table is read before the files, so nothing may move rows meanwhile: a row loaded in between
// would be seen in neither place and reported as lost.
InvariantFigures TrafficInvariant::check(const std::string& db, const std::string& spoolDir,
                                         const std::string& stateDir) const {
    InvariantFigures f;
    f.expected = m_total;

    std::unordered_map<std::string, long> found;
    const std::unordered_map<std::string, long> loaded = loadedRowKeys(db);
    for (const auto& [key, n] : loaded) {
        f.loaded += static_cast<std::size_t>(n);
        found[key] += n;
        if (m_expected.count(key) == 0) {
            f.unexpected += static_cast<std::size_t>(n);
            addSample(f, "unexpected in OSKA_TRAFFIC: " + key);
        }
    }

    std::vector<std::string> torn;
    // The two folders must differ, or one be empty, since a folder given twice has its files
    // counted twice.
    for (const std::string& dir : {spoolDir, stateDir}) {
        if (dir.empty() || !std::filesystem::is_directory(dir))
            continue;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name == "SQLRouterRejected.txt") {
                for (const std::string& line : fileLines(entry.path().string())) {
                    const std::string key = rowKeyOfLine(line);
                    // Rejected lines that were never expected are passed over, not reported as
                    // unexpected.
                    if (!key.empty() && m_expected.count(key) != 0) {
                        ++found[key];
                        ++f.rejected;
                    }
                }
                continue;
            }
            if (!isSpoolFile(name))
                continue;
            for (const std::string& line : unfinishedSpoolLines(entry.path().string(), &torn)) {
                const std::string key = rowKeyOfLine(line);
                if (key.empty())
                    continue;
                ++found[key];
                ++f.pending;
            }
        }
    }
    f.torn = torn.size();
    for (const std::string& piece : torn)
        addSample(f, "torn piece: " + piece);

    // With 2 wanted, 1 in the table and 1 pending, `unloaded` is 1 and nothing is lost. With 2 in
    // the table and 1 pending, `have` is 3 and `doubled` is 1.
    for (const auto& [key, want] : m_expected) {
        const auto in = loaded.find(key);
        const long inTable = in == loaded.end() ? 0 : in->second;
        if (inTable < want)
            f.unloaded += static_cast<std::size_t>(want - inTable);
        const auto it = found.find(key);
        const long have = it == found.end() ? 0 : it->second;
        if (have < want) {
            f.lost += static_cast<std::size_t>(want - have);
            addSample(f, "lost: " + key);
        } else if (have > want) {
            f.doubled += static_cast<std::size_t>(have - want);
            addSample(f, "doubled: " + key + " x" + std::to_string(have));
        }
    }

    // coalesce makes a NULL name count as wrong, where a plain comparison would skip it. A row
    // with both names wrong counts once.
    f.misnamed = static_cast<std::size_t>(
        countRows(db, "OSKA_TRAFFIC",
                  "coalesce(sname, '') <> 'h-'||ips||'.example' or coalesce(dname, '') <> "
                  "'h-'||ipd||'.example'"));
    return f;
}

} // namespace testsupport
