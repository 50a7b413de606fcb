#include "loader/SpoolFiles.h"

#include "platform/LineFile.h"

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
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd;
};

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
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.ok())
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

} // namespace

SpoolFiles::SpoolFiles(std::string directory) : m_dir(std::move(directory)) {}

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

bool SpoolFiles::hasJournal(int serial) const {
    return exists(journalPath(serial));
}

bool SpoolFiles::takeSharedAsJournal(int serial) const {
    const std::string journal = journalPath(serial);
    if (exists(journal))
        return false;
    // A progress file without its journal is left from a removal cut short; it would make the new
    // journal skip lines that were never loaded.
    ::unlink(progressPath(serial).c_str());
    if (!renameNoReplace(sharedPath(), journal))
        return false;
    syncDirectory(m_dir.empty() ? "." : m_dir);
    return true;
}

std::optional<std::size_t> SpoolFiles::countLines(const std::string& path) const {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno == ENOENT)
            return 0;
        return std::nullopt;
    }
    std::size_t lines = 0;
    char block[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), block, sizeof block);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return lines;
        lines += static_cast<std::size_t>(std::count(block, block + n, '\r'));
    }
}

long SpoolFiles::readProgress(int serial) const {
    Fd fd(::open(progressPath(serial).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok())
        return 0;
    char buf[PROGRESS_WIDTH + 2];
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
    if (n <= 0)
        return 0;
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
        m_progressFd.reset(
            ::open(progressPath(serial).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        m_progressSerial = m_progressFd ? serial : -1;
        if (!m_progressFd)
            return false;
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
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok())
        return errno == ENOENT;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return false;
    // Walk back from the end to the last CR; what follows it is the piece a kill cut short.
    std::string tail;
    off_t cut = 0;
    off_t pos = st.st_size;
    char chunk[4096];
    bool found = false;
    while (pos > 0 && !found) {
        const off_t from = std::max<off_t>(0, pos - static_cast<off_t>(sizeof chunk));
        const auto len = static_cast<std::size_t>(pos - from);
        if (::pread(fd.get(), chunk, len, from) != static_cast<ssize_t>(len))
            return false;
        std::size_t i = len;
        while (i > 0 && chunk[i - 1] != '\r')
            --i;
        if (i > 0) {
            found = true;
            cut = from + static_cast<off_t>(i);
        }
        tail.insert(0, chunk + i, len - i);
        pos = from;
    }
    // The line end's LF belongs to the line before.
    if (!tail.empty() && tail.front() == '\n') {
        tail.erase(0, 1);
        ++cut;
    }
    if (cut == st.st_size)
        return true;
    std::erase(tail, '\n');
    if (!platform::trimWhite(tail).empty()) {
        std::deque<std::string> piece{tail};
        if (!platform::appendLines(rejectedPath(), piece, true))
            return false;
    }
    return ::ftruncate(fd.get(), cut) == 0 && ::fsync(fd.get()) == 0;
}
