#include "spool/SpoolFiles.h"

#include "platform/FdIo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace {

using platform::FileOpen;
using platform::RegularFile;
using platform::UniqueFd;

constexpr const char* SHARED_NAME = "SQLRouterList.txt";
constexpr const char* JOURNAL_PREFIX = "SQLRouterList";
constexpr const char* REJECTED_NAME = "SQLRouterRejected.txt";
constexpr int MAX_SERIAL = 32766;
// Wide enough for any line count, so every rewrite covers the whole previous value.
constexpr int PROGRESS_WIDTH = 24;
constexpr std::size_t PROGRESS_SIZE = PROGRESS_WIDTH + 2; // with CR LF
// Counts below 10^8 change only the field's last eight characters, which start 8-aligned.
constexpr std::size_t PROGRESS_TAIL = PROGRESS_WIDTH - 8;
constexpr long PROGRESS_TAIL_LIMIT = 100000000;
constexpr std::size_t COPY_BLOCK = 64 * 1024;
// Files already named in the log, so that a FIFO left in the folder is not named again by every
// loader after every poll. Past this many, each is named every time.
constexpr std::size_t REPORTED_LIMIT = 1024;

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The serial of a journal's file name, or 0 for any other name.
int serialOf(const char* name) {
    const std::size_t prefix = std::strlen(JOURNAL_PREFIX);
    if (std::strncmp(name, JOURNAL_PREFIX, prefix) != 0)
        return 0;
    const char* digits = name + prefix;
    const char* end = digits;
    while (*end >= '0' && *end <= '9')
        ++end;
    // No leading zeros: "SQLRouterList07.txt" is not the journal of loader 7.
    if (end == digits || *digits == '0' || end - digits > 5 || std::strcmp(end, ".txt") != 0)
        return 0;
    int serial = 0;
    std::from_chars(digits, end, serial);
    return serial <= MAX_SERIAL ? serial : 0;
}

void syncDirectory(const std::string& dir) {
    UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

// rename() that refuses to replace an existing target.
bool renameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
#endif
    // Filesystems without renameat2 flags: link() refuses an existing target as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// Whether [from, to) of the file holds anything but white space.
std::optional<bool> holdsText(int fd, off_t from, off_t to) {
    std::vector<char> block(COPY_BLOCK);
    while (from < to) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(to - from, COPY_BLOCK));
        const ssize_t n = ::pread(fd, block.data(), want, from);
        if (n <= 0)
            return std::nullopt;
        if (!std::all_of(block.data(), block.data() + n, isWhite))
            return true;
        from += n;
    }
    return false;
}

} // namespace

SpoolFiles::SpoolFiles(std::string directory, LogFn log)
    : m_dir(std::move(directory)), m_log(std::move(log)) {}

std::string SpoolFiles::sharedPath() const {
    return m_dir + SHARED_NAME;
}

std::string SpoolFiles::journalPath(int serial) const {
    return m_dir + JOURNAL_PREFIX + std::to_string(serial) + ".txt";
}

std::string SpoolFiles::progressPath(int serial) const {
    return m_dir + JOURNAL_PREFIX + std::to_string(serial) + ".done";
}

std::string SpoolFiles::rejectedPath() const {
    return m_dir + REJECTED_NAME;
}

void SpoolFiles::reportIrregular(const std::string& path) const {
    if (!m_log)
        return;
    static std::mutex mutex;
    static std::set<std::tuple<std::string, dev_t, ino_t>> reported;
    struct stat st {};
    ::lstat(path.c_str(), &st);
    {
        std::lock_guard lock(mutex);
        const auto key = std::make_tuple(path, st.st_dev, st.st_ino);
        if (reported.count(key) != 0)
            return;
        if (reported.size() < REPORTED_LIMIT)
            reported.insert(key);
    }
    m_log(path + " is not a regular file; left alone");
}

RegularFile SpoolFiles::openChecked(const std::string& path, int flags) const {
    RegularFile file = platform::openRegular(path, flags);
    if (file.status == FileOpen::NotRegular)
        reportIrregular(path);
    return file;
}

std::vector<int> SpoolFiles::journalSerials() const {
    std::vector<int> serials;
    DIR* dir = ::opendir(m_dir.empty() ? "." : m_dir.c_str());
    if (!dir)
        return serials;
    while (const dirent* entry = ::readdir(dir)) {
        if (const int serial = serialOf(entry->d_name))
            serials.push_back(serial);
    }
    ::closedir(dir);
    std::sort(serials.begin(), serials.end());
    return serials;
}

std::vector<int> SpoolFiles::journalsByAge() const {
    struct Found {
        int serial;
        timespec changed;
    };
    std::vector<Found> found;
    for (const int serial : journalSerials()) {
        const std::string path = journalPath(serial);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (!S_ISREG(st.st_mode)) {
            reportIrregular(path);
            continue;
        }
        found.push_back({serial, st.st_mtim});
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tie(a.changed.tv_sec, a.changed.tv_nsec, a.serial) <
               std::tie(b.changed.tv_sec, b.changed.tv_nsec, b.serial);
    });
    std::vector<int> serials;
    serials.reserve(found.size());
    for (const Found& f : found)
        serials.push_back(f.serial);
    return serials;
}

bool SpoolFiles::hasJournal(int serial) const {
    return exists(journalPath(serial));
}

bool SpoolFiles::sharedHasLines() const {
    struct stat st {};
    if (::lstat(sharedPath().c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        reportIrregular(sharedPath());
        return false;
    }
    return st.st_size > 0;
}

bool SpoolFiles::takeSharedAsJournal(int serial) const {
    const std::string journal = journalPath(serial);
    if (exists(journal))
        return false;
    struct stat st {};
    if (::lstat(sharedPath().c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        reportIrregular(sharedPath());
        return false;
    }
    if (!removeStaleProgress(serial))
        return false;
    if (!renameNoReplace(sharedPath(), journal))
        return false;
    syncDirectory(m_dir.empty() ? "." : m_dir);
    return true;
}

bool SpoolFiles::removeStaleProgress(int serial) const {
    if (hasJournal(serial))
        return true;
    const std::string progress = progressPath(serial);
    struct stat st {};
    if (::lstat(progress.c_str(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode)) {
        reportIrregular(progress);
        return false;
    }
    return ::unlink(progress.c_str()) == 0 || errno == ENOENT;
}

std::optional<std::size_t> SpoolFiles::countLines(const std::string& path) const {
    RegularFile file = openChecked(path, O_RDONLY);
    if (file.status == FileOpen::Missing)
        return 0;
    if (file.status != FileOpen::Opened)
        return std::nullopt;
    return platform::countLineEnds(file.fd.get());
}

std::unique_ptr<platform::LineReader> SpoolFiles::openLines(const std::string& path) const {
    RegularFile file = openChecked(path, O_RDONLY);
    if (file.status != FileOpen::Opened)
        return nullptr;
    return std::make_unique<platform::LineReader>(std::move(file.fd));
}

std::optional<long> SpoolFiles::readProgress(int serial) const {
    const RegularFile file = openChecked(progressPath(serial), O_RDONLY);
    if (file.status == FileOpen::Missing)
        return 0;
    if (file.status != FileOpen::Opened)
        return std::nullopt;
    char buf[PROGRESS_WIDTH + 2];
    const ssize_t n = ::pread(file.fd.get(), buf, sizeof buf, 0);
    if (n < 0)
        return std::nullopt;
    const char* p = buf;
    const char* end = buf + n;
    while (p < end && *p == ' ')
        ++p;
    long count = 0;
    const auto [last, ec] = std::from_chars(p, end, count);
    if (ec != std::errc() || last == p || count < 0)
        return 0;
    return count;
}

bool SpoolFiles::writeProgress(int serial, long count) const {
    if (serial != m_progressSerial || !m_progressFd) {
        closeProgress();
        RegularFile file = openChecked(progressPath(serial), O_RDWR | O_CREAT);
        if (file.status != FileOpen::Opened)
            return false;
        m_progressFd = std::move(file.fd);
        m_progressSerial = serial;
    }
    if (m_progressMap && count >= 0 && count < PROGRESS_TAIL_LIMIT) {
        // One aligned 8-byte store into the page cache: a killed process leaves the old value or
        // the new one, never a mix, and no system call is made per row.
        char digits[9];
        std::snprintf(digits, sizeof digits, "%8ld", count);
        std::uint64_t tail = 0;
        std::memcpy(&tail, digits, sizeof tail);
        std::atomic_ref<std::uint64_t>(
            *reinterpret_cast<std::uint64_t*>(m_progressMap.get() + PROGRESS_TAIL))
            .store(tail, std::memory_order_relaxed);
        return true;
    }
    char buf[PROGRESS_SIZE + 1];
    const int n = std::snprintf(buf, sizeof buf, "%*ld\r\n", PROGRESS_WIDTH, count);
    // One write at offset 0 replaces the old value whole; a killed process cannot leave half of it.
    if (::pwrite(m_progressFd.get(), buf, static_cast<std::size_t>(n), 0) != n)
        return false;
    m_progressMap.reset();
    if (count >= 0 && count < PROGRESS_TAIL_LIMIT && static_cast<std::size_t>(n) == PROGRESS_SIZE) {
        // The file now holds the whole field, so the mapped bytes lie inside it. Without a
        // mapping every row goes through pwrite.
        void* page = ::mmap(nullptr, PROGRESS_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                            m_progressFd.get(), 0);
        if (page != MAP_FAILED)
            m_progressMap.reset(static_cast<char*>(page));
    }
    return true;
}

void SpoolFiles::ProgressMap::operator()(char* page) const {
    ::munmap(page, PROGRESS_SIZE);
}

void SpoolFiles::closeProgress() const {
    m_progressMap.reset();
    m_progressFd.reset();
    m_progressSerial = -1;
}

void SpoolFiles::removeJournal(int serial) const {
    // Journal first: a progress file left alone is harmless, a journal without its progress would
    // be loaded again from its first line.
    ::unlink(journalPath(serial).c_str());
    if (serial == m_progressSerial)
        closeProgress();
    ::unlink(progressPath(serial).c_str());
}

bool SpoolFiles::setAsideTornTail(const std::string& path) const {
    RegularFile file = openChecked(path, O_RDWR);
    if (file.status != FileOpen::Opened)
        return file.status == FileOpen::Missing;
    const int fd = file.fd.get();
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Walk back from the end to the last CR; what follows it is the piece a kill cut short.
    off_t cut = 0;
    off_t pos = st.st_size;
    char chunk[4096];
    bool found = false;
    while (pos > 0 && !found) {
        const off_t from = std::max<off_t>(0, pos - static_cast<off_t>(sizeof chunk));
        const auto len = static_cast<std::size_t>(pos - from);
        if (::pread(fd, chunk, len, from) != static_cast<ssize_t>(len))
            return false;
        std::size_t i = len;
        while (i > 0 && chunk[i - 1] != '\r')
            --i;
        if (i > 0) {
            found = true;
            cut = from + static_cast<off_t>(i);
        }
        pos = from;
    }
    // The line end's LF belongs to the line before.
    char next = 0;
    if (cut < st.st_size && ::pread(fd, &next, 1, cut) == 1 && next == '\n')
        ++cut;
    if (cut == st.st_size)
        return true;

    const std::optional<bool> text = holdsText(fd, cut, st.st_size);
    if (!text)
        return false;
    if (*text) {
        RejectedLine rejected(*this);
        std::vector<char> block(COPY_BLOCK);
        for (off_t at = cut; at < st.st_size;) {
            const auto want =
                static_cast<std::size_t>(std::min<off_t>(st.st_size - at, COPY_BLOCK));
            const ssize_t n = ::pread(fd, block.data(), want, at);
            if (n <= 0)
                return false;
            at += n;
            // LFs are no part of a line.
            const auto kept = std::remove(block.data(), block.data() + n, '\n');
            if (!rejected.add(
                    std::string_view(block.data(), static_cast<std::size_t>(kept - block.data()))))
                return false;
        }
        if (!rejected.finish())
            return false;
    }
    return ::ftruncate(fd, cut) == 0 && ::fsync(fd) == 0;
}

bool SpoolFiles::reject(std::string_view line) const {
    RejectedLine rejected(*this);
    return rejected.add(line) && rejected.finish();
}

SpoolFiles::RejectedLine::~RejectedLine() {
    // A line cut short would glue itself to the next one set aside.
    if (m_fd && !m_finished)
        ::ftruncate(m_fd.get(), m_start);
}

bool SpoolFiles::RejectedLine::open() {
    m_started = true;
    RegularFile file = m_spool.openChecked(m_spool.rejectedPath(), O_RDWR | O_APPEND | O_CREAT);
    if (file.status != FileOpen::Opened)
        return false;
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0)
        return false;
    m_start = st.st_size;
    char last = '\n';
    if (m_start > 0 && ::pread(file.fd.get(), &last, 1, m_start - 1) != 1)
        return false;
    // A copy cut short by a kill: what it holds stays a line of its own.
    if (last != '\r' && last != '\n') {
        if (platform::writeAll(file.fd.get(), "\r\n") != 2)
            return false;
        m_start += 2;
    }
    m_fd = std::move(file.fd);
    return true;
}

bool SpoolFiles::RejectedLine::add(std::string_view piece) {
    if (!m_started && !open())
        return false;
    return m_fd && !m_finished && platform::writeAll(m_fd.get(), piece) == piece.size();
}

bool SpoolFiles::RejectedLine::finish() {
    if (!add("\r\n") || ::fsync(m_fd.get()) != 0)
        return false;
    m_finished = true;
    return true;
}
