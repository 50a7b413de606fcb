#include "spool/PollRecord.h"

#include "platform/OwnFile.h"
#include "spool/LineFile.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Two slots, written in turn: a write cut short by a crash spoils one, and the other still holds
// the record before it.
constexpr std::size_t SLOT_SIZE = 256;
constexpr std::string_view MAGIC = "tolvar-poll-1";
constexpr std::size_t BLOCK = 64 * 1024;

// Where the last whole line of a file ends: a piece after it without line end (torn by a kill)
// is cut off by the next append, so new lines begin there. For a poll's start; each append
// reports its own offset.
std::uint64_t endOfWholeLines(const std::string& path) {
    platform::UniqueFd fd = platform::openOwnFile(path, O_RDONLY).fd;
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size <= 0)
        return 0;
    std::array<char, 4096> buf{};
    for (off_t end = st.st_size; end > 0;) {
        const off_t from = end > static_cast<off_t>(buf.size()) ? end - buf.size() : 0;
        const ssize_t n = ::pread(fd.get(), buf.data(), static_cast<std::size_t>(end - from), from);
        if (n <= 0)
            return 0;
        for (ssize_t i = n; i > 0; --i)
            if (buf[i - 1] == '\r' || buf[i - 1] == '\n')
                return static_cast<std::uint64_t>(from + i);
        end = from;
    }
    return 0;
}

std::string stampField(const std::string& stamp) {
    if (stamp.empty())
        return "-";
    std::string field = stamp;
    for (char& c : field)
        if (c == ' ')
            c = '_';
    return field;
}

std::string stampOf(const std::string& field) {
    if (field == "-")
        return {};
    std::string stamp = field;
    for (char& c : stamp)
        if (c == '_')
            c = ' ';
    return stamp;
}

struct Slot {
    std::uint64_t sequence = 0;
    bool underWay = false;
    std::string stamp;
    RowTally journalled;
    std::uint64_t countFrom = 0;
    std::optional<RowTally> lastTable;
};

std::string hex(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

std::string formatSlot(const Slot& s) {
    std::ostringstream out;
    out << MAGIC << ' ' << s.sequence << ' ' << (s.underWay ? 1 : 0) << ' ' << stampField(s.stamp)
        << ' ' << s.journalled.rows << ' ' << hex(s.journalled.hash) << ' ' << s.countFrom << ' ';
    if (s.lastTable)
        out << s.lastTable->rows << ' ' << hex(s.lastTable->hash);
    else
        out << "- -";
    std::string text = out.str();
    text += ' ' + hex(fnv1a(text));
    text.resize(SLOT_SIZE - 1, ' ');
    text += '\n';
    return text;
}

template <typename T> bool number(const std::string& field, T& value, int base = 10) {
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    return ec == std::errc() && end == field.data() + field.size();
}

std::optional<Slot> parseSlot(std::string_view text) {
    const std::size_t checkAt = text.find_last_not_of(" \n");
    if (text.size() != SLOT_SIZE || checkAt == std::string_view::npos || checkAt < 17)
        return std::nullopt;
    const std::string_view body = text.substr(0, checkAt - 16);
    std::uint64_t check = 0;
    if (!number(std::string(text.substr(checkAt - 15, 16)), check, 16) || fnv1a(body) != check)
        return std::nullopt;
    std::istringstream in{std::string(body)};
    std::string magic, state, stamp, rows, hash, countFrom, lastRows, lastHash;
    Slot s;
    std::string sequence;
    if (!(in >> magic >> sequence >> state >> stamp >> rows >> hash >> countFrom >> lastRows >>
          lastHash) ||
        magic != MAGIC || !number(sequence, s.sequence) || (state != "0" && state != "1") ||
        !number(rows, s.journalled.rows) || !number(hash, s.journalled.hash, 16) ||
        !number(countFrom, s.countFrom))
        return std::nullopt;
    s.underWay = state == "1";
    s.stamp = stampOf(stamp);
    if (lastRows != "-") {
        RowTally last;
        if (!number(lastRows, last.rows) || !number(lastHash, last.hash, 16))
            return std::nullopt;
        s.lastTable = last;
    }
    return s;
}

// The newest whole slot of an open record file.
std::optional<Slot> newestSlot(int fd) {
    std::string bytes(2 * SLOT_SIZE, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    std::optional<Slot> best;
    for (std::size_t at = 0; n > 0 && at + SLOT_SIZE <= static_cast<std::size_t>(n);
         at += SLOT_SIZE)
        if (auto slot = parseSlot(std::string_view(bytes).substr(at, SLOT_SIZE));
            slot && (!best || slot->sequence > best->sequence))
            best = std::move(slot);
    return best;
}

} // namespace

PollRecord::PollRecord(std::string path, std::string sharedPath)
    : m_path(std::move(path)), m_sharedPath(std::move(sharedPath)) {}

std::optional<CutPoll> PollRecord::recover() {
    if (!open())
        return std::nullopt;
    const std::optional<Slot> best = newestSlot(m_fd.get());
    if (best)
        m_lastTable = best->lastTable;
    if (!best || !best->underWay) {
        m_fd.reset();
        return std::nullopt;
    }

    m_underWay = true;
    m_stamp = best->stamp;
    m_journalled = best->journalled;
    countFrom(best->countFrom);
    m_countFrom = endOfWholeLines(m_sharedPath);
    write();
    m_fd.reset();
    return CutPoll{m_stamp, m_journalled, m_lastTable};
}

void PollRecord::countFrom(std::uint64_t offset) {
    platform::UniqueFd fd = platform::openOwnFile(m_sharedPath, O_RDONLY).fd;
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0)
        return;
    // Shorter than the offset: not the file the record was written against; every row of the
    // poll in it is uncounted.
    if (static_cast<std::uint64_t>(st.st_size) < offset)
        offset = 0;
    std::vector<char> buf(BLOCK);
    std::string line;
    for (off_t at = static_cast<off_t>(offset);;) {
        const ssize_t n = ::pread(fd.get(), buf.data(), buf.size(), at);
        if (n <= 0)
            break;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buf[static_cast<std::size_t>(i)];
            if (c == '\n')
                continue;
            if (c == '\r') {
                written(line);
                line.clear();
            } else {
                line += c;
            }
        }
    }
    // The piece after the last line end is torn: it is set aside, and fetched again whole.
}

bool PollRecord::begin(const std::optional<CutPoll>& resumed) {
    m_underWay = true;
    m_stamp = resumed ? resumed->stamp : std::string();
    m_journalled = resumed ? resumed->journalled : RowTally{};
    m_countFrom = endOfWholeLines(m_sharedPath);
    // On disk before the clear goes out, so that a power loss in the poll is resumed too: the
    // spool file's rows that survive it are counted from the file. The directory entry needs a
    // sync only once, for a file just made.
    if (!write())
        return false;
    if (m_created) {
        m_created = false;
        return platform::syncFile(m_path);
    }
    return ::fdatasync(m_fd.get()) == 0;
}

bool PollRecord::beforeAppend(std::uint64_t offset) {
    if (!m_underWay)
        return true;
    m_countFrom = offset;
    return write();
}

void PollRecord::adoptStamp(const std::vector<std::string>& lines) {
    if (!m_underWay || !m_stamp.empty())
        return;
    std::string_view stamp;
    for (const std::string& line : lines)
        if (queuedRowText(line, &stamp)) {
            m_stamp = stamp;
            return;
        }
}

void PollRecord::written(std::string_view line) {
    if (!m_underWay || m_stamp.empty())
        return;
    std::string_view stamp;
    const auto text = queuedRowText(line, &stamp);
    // Rows of earlier polls that an earlier failed write left behind are not this poll's.
    if (text && stamp == m_stamp)
        m_journalled.add(*text);
}

bool PollRecord::finish(const std::optional<RowTally>& table) {
    // A poll that saw no row (no connection, an empty table) leaves the last table known as it
    // was.
    if (table)
        m_lastTable = *table;
    else if (m_journalled.rows > 0)
        m_lastTable = m_journalled;
    m_underWay = false;
    const bool ok = write();
    // Open only while a poll runs: a file held open for writing keeps its file system from being
    // remounted read-only.
    m_fd.reset();
    return ok;
}

bool PollRecord::noteTableSeen(const RowTally& table) {
    if (!m_underWay)
        return true;
    m_lastTable = table;
    // The count written holds every row appended so far.
    m_countFrom = endOfWholeLines(m_sharedPath);
    return write();
}

std::optional<CutPoll> PollRecord::leaveCut() {
    m_fd.reset();
    if (!m_underWay)
        return std::nullopt;
    // On disk it is a poll under way already: every append was preceded by its record.
    m_underWay = false;
    return CutPoll{m_stamp, m_journalled, m_lastTable};
}

bool PollRecord::open() {
    if (m_fd)
        return true;
    // Never through a link or into a FIFO: the record is rewritten in place, at offset 0.
    m_fd = platform::openOwnFile(m_path, O_RDWR | O_CREAT).fd;
    if (!m_fd)
        return false;
    struct stat st {};
    m_created = m_created || (::fstat(m_fd.get(), &st) == 0 && st.st_size == 0);
    // Numbered on from the record found, so that the slot written next is the newer one.
    if (const auto best = newestSlot(m_fd.get()))
        m_sequence = best->sequence;
    return true;
}

bool PollRecord::write() {
    if (!open())
        return false;
    Slot s;
    s.sequence = ++m_sequence;
    s.underWay = m_underWay;
    s.stamp = m_stamp;
    s.journalled = m_journalled;
    s.countFrom = m_countFrom;
    s.lastTable = m_lastTable;
    const std::string text = formatSlot(s);
    const auto at = static_cast<off_t>((m_sequence % 2) * SLOT_SIZE);
    return ::pwrite(m_fd.get(), text.data(), text.size(), at) == static_cast<ssize_t>(text.size());
}
