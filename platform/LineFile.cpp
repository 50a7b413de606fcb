#include "platform/LineFile.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr const char* WHITE = " \t\r\n\v\f";
// Lines go out in batches of about this many bytes: one system call per line would make
// journaling a long capture needlessly slow.
constexpr std::size_t BATCH_BYTES = 64 * 1024;

} // namespace

std::optional<std::vector<std::string>> readLinePieces(const std::string& path, bool* exists) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const bool missing = errno == ENOENT || errno == ENOTDIR;
        if (exists)
            *exists = !missing;
        if (missing)
            return std::vector<std::string>();
        return std::nullopt;
    }
    if (exists)
        *exists = true;
    const auto text = readAll(fd.get());
    if (!text)
        return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest(*text);
    for (;;) {
        const auto cr = rest.find('\r');
        std::string_view segment = rest.substr(0, cr);
        std::string& piece = pieces.emplace_back();
        piece.reserve(segment.size());
        for (auto lf = segment.find('\n'); lf != std::string_view::npos; lf = segment.find('\n')) {
            piece.append(segment.substr(0, lf));
            segment.remove_prefix(lf + 1);
        }
        piece.append(segment);
        if (cr == std::string_view::npos)
            return pieces;
        rest.remove_prefix(cr + 1);
    }
}

std::string trimWhite(const std::string& s) {
    const auto first = s.find_first_not_of(WHITE);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(WHITE) - first + 1);
}

// Reads the piece after the file's last line end into `tail` and truncates the file before it.
static bool cutTornTail(int fd, off_t size, std::string& tail) {
    off_t start = size;
    char block[4096];
    bool found = false;
    while (start > 0 && !found) {
        const off_t from = start > off_t(sizeof block) ? start - off_t(sizeof block) : 0;
        const auto want = static_cast<std::size_t>(start - from);
        if (::pread(fd, block, want, from) != static_cast<ssize_t>(want))
            return false;
        std::size_t i = want;
        while (i > 0 && block[i - 1] != '\r' && block[i - 1] != '\n')
            --i;
        found = i > 0;
        start = from + static_cast<off_t>(i);
    }
    tail.assign(static_cast<std::size_t>(size - start), '\0');
    if (::pread(fd, tail.data(), tail.size(), start) != static_cast<ssize_t>(tail.size()))
        return false;
    return ::ftruncate(fd, start) == 0;
}

bool appendLines(const std::string& path, std::deque<std::string>& lines, bool sync,
                 std::string* tornTail, const std::function<void(std::uint64_t)>& beforeWrite) {
    if (lines.empty())
        return true;
    // Read access too, to look at the file's last byte; a file we may only write is still used.
    constexpr int flags = O_APPEND | O_CREAT | O_CLOEXEC;
    UniqueFd fd(::open(path.c_str(), O_RDWR | flags, 0600));
    if (!fd && errno == EACCES)
        fd.reset(::open(path.c_str(), O_WRONLY | flags, 0600));
    if (!fd)
        return false;

    struct stat st {};
    const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    // End of the last whole line in the file: a failed batch is cut back to it, so that a torn
    // line never glues itself to the next line appended.
    off_t committed = regular ? st.st_size : 0;
    std::string batch;
    if (regular && committed > 0) {
        // A writer killed in mid-line left a tail without line end. Taken off, it goes to the
        // caller, who keeps it apart: ended here, a cut row would read as a whole one.
        char last = 0;
        if (::pread(fd.get(), &last, 1, committed - 1) == 1 && last != '\r' && last != '\n') {
            if (tornTail && cutTornTail(fd.get(), committed, *tornTail))
                committed = static_cast<off_t>(committed - tornTail->size());
            else
                batch = "\r\n";
        }
    }

    if (beforeWrite)
        beforeWrite(static_cast<std::uint64_t>(committed));

    std::vector<std::size_t> ends; // end of each batched line within `batch`
    while (!lines.empty()) {
        ends.clear();
        for (std::size_t i = 0; i < lines.size() && batch.size() < BATCH_BYTES; ++i) {
            batch += trimWhite(lines[i]);
            batch += "\r\n";
            ends.push_back(batch.size());
        }
        const std::size_t written = writeAll(fd.get(), batch);
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= written)
            ++whole;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole));
        if (written < batch.size()) {
            if (regular) {
                const int saved = errno;
                ::ftruncate(fd.get(), committed + static_cast<off_t>(whole ? ends[whole - 1] : 0));
                errno = saved;
            }
            return false;
        }
        committed += static_cast<off_t>(batch.size());
        batch.clear();
    }
    if (sync && ::fsync(fd.get()) != 0)
        return false;
    return fd.close();
}

bool syncFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return errno == ENOENT;
    if (::fsync(fd.get()) != 0)
        return false;
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirFd && ::fsync(dirFd.get()) == 0;
}

} // namespace platform
