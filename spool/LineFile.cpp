#include "spool/LineFile.h"

#include "platform/FdIo.h"
#include "platform/OwnFile.h"
#include "platform/Trim.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Lines go out in batches of about this many bytes: one system call per line would make
// journaling a long capture needlessly slow.
constexpr std::size_t BATCH_BYTES = 64 * 1024;

// Sorts an open error into the cases callers treat differently: Missing reads as an empty file,
// while Failed and NotRegular are errors. ENOTDIR counts as Missing because nothing can exist
// below a path component that is no directory.
FileOpen openFailure(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileOpen::Missing;
    // A symbolic link (O_NOFOLLOW), a directory opened for writing, a FIFO without reader or a
    // device without driver (O_NONBLOCK).
    case ELOOP:
    case EISDIR:
    case ENXIO:
        return FileOpen::NotRegular;
    default:
        return FileOpen::Failed;
    }
}

} // namespace

RegularFile openRegular(const std::string& path, int flags, mode_t mode) {
    RegularFile file;
    OwnFile own = openOwnFile(path, flags, mode);
    if (own.fd) {
        file.fd = std::move(own.fd);
        file.status = FileOpen::Opened;
        return file;
    }
    // A refusal is told apart before the error number is looked at; errno is set so that a caller
    // reading it finds no leftover value.
    if (!own.refusal.empty()) {
        file.status = FileOpen::NotRegular;
        errno = EINVAL;
        return file;
    }
    file.status = openFailure(own.error);
    errno = own.error;
    return file;
}

std::optional<std::vector<std::string>> readLinePieces(const std::string& path, bool* exists) {
    RegularFile file = openRegular(path, O_RDONLY);
    // True also for a file that was refused or could not be opened; only Missing clears it.
    if (exists)
        *exists = file.status != FileOpen::Missing;
    if (file.status == FileOpen::Missing)
        return std::vector<std::string>();
    if (file.status != FileOpen::Opened)
        return std::nullopt;
    const auto text = readAll(file.fd.get());
    if (!text)
        return std::nullopt;
    std::vector<std::string> pieces;
    std::string_view rest(*text);
    // For "a\r\nb\r\n" the segments are "a", "\nb" and "\n", which give the pieces "a", "b" and
    // "". The last segment has no CR after it and ends the loop.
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

std::optional<std::size_t> countLineEnds(const std::string& path) {
    RegularFile file = openRegular(path, O_RDONLY);
    if (file.status == FileOpen::Missing)
        return 0;
    if (file.status != FileOpen::Opened)
        return std::nullopt;
    return countLineEnds(file.fd.get());
}

std::optional<std::size_t> countLineEnds(int fd) {
    std::size_t lines = 0;
    std::vector<char> block(LineReader::BLOCK_BYTES);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            return lines;
        // Each hit moves p one past the CR. A CR in the block's last byte leaves p at end, where
        // memchr searches zero bytes, returns null and ends the loop.
        for (const char *p = block.data(), *end = p + n;
             (p = static_cast<const char*>(
                  std::memchr(p, '\r', static_cast<std::size_t>(end - p))));
             ++p)
            ++lines;
    }
}

LineReader::LineReader(UniqueFd fd) : m_fd(std::move(fd)), m_block(BLOCK_BYTES) {}

// Drops the current block, so it may be called only when m_pos has reached m_end. The end of the
// file also returns true, with m_pos still equal to m_end: callers must test that to tell it from
// new data. Once m_eof is set, no further read is made.
bool LineReader::fill() {
    m_pos = m_end = 0;
    while (!m_eof) {
        const ssize_t n = ::read(m_fd.get(), m_block.data(), m_block.size());
        if (n > 0) {
            m_end = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0)
            m_eof = true;
        else if (errno != EINTR)
            return false;
    }
    return true;
}

bool LineReader::readMore(std::size_t want) {
    if (m_pos > 0) {
        std::memmove(m_block.data(), m_block.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    if (m_block.size() < want)
        m_block.resize(want);
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), m_block.data() + m_end, m_block.size() - m_end);
        if (n > 0) {
            m_end += static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            m_eof = true;
            return true;
        }
        if (errno != EINTR)
            return false;
    }
}

bool LineReader::nextFits(std::size_t limit) {
    for (;;) {
        const std::size_t buffered = m_end - m_pos;
        if (std::memchr(m_block.data() + m_pos, '\r', std::min(buffered, limit + 1)))
            return true;
        if (buffered > limit || m_eof || !readMore(limit + 1))
            return false;
    }
}

LineReader::Result LineReader::next(std::string& line, std::size_t limit, const Spill& spill) {
    line.clear();
    m_longLength = 0;
    bool spilling = false;
    std::uint64_t length = 0;
    // Takes one LF-free stretch of the line. The stretch that would pass the limit starts the
    // spilling: with limit 4, "ab" held and "cdef" arriving, spill gets "ab" and then "cdef",
    // while line is filled up to "abcd". Later stretches go to spill alone.
    auto add = [&](const char* p, std::size_t n) {
        length += n;
        if (spilling)
            return spill(std::string_view(p, n));
        if (line.size() + n <= limit) {
            line.append(p, n);
            return true;
        }
        spilling = true;
        if (!spill(line))
            return false;
        line.append(p, limit - line.size());
        return spill(std::string_view(p, n));
    };
    for (;;) {
        if (m_pos == m_end) {
            if (!fill())
                return Result::Error;
            if (m_pos == m_end)
                return Result::End;
        }
        const char* begin = m_block.data() + m_pos;
        const char* stop = m_block.data() + m_end;
        const char* cr = static_cast<const char*>(
            std::memchr(begin, '\r', static_cast<std::size_t>(stop - begin)));
        const char* pieceEnd = cr ? cr : stop;
        while (begin < pieceEnd) {
            const char* lf = static_cast<const char*>(
                std::memchr(begin, '\n', static_cast<std::size_t>(pieceEnd - begin)));
            const char* segmentEnd = lf ? lf : pieceEnd;
            if (segmentEnd > begin && !add(begin, static_cast<std::size_t>(segmentEnd - begin)))
                return Result::Error;
            begin = lf ? lf + 1 : pieceEnd;
        }
        // Past the CR when there is one; otherwise the block is used up and the loop goes on with
        // the same line in the next block.
        m_pos = static_cast<std::size_t>((cr ? cr + 1 : stop) - m_block.data());
        if (!cr)
            continue;
        if (!spilling)
            return Result::Line;
        // Counts the bytes handed to spill, so without the CR and any LF.
        m_longLength = length;
        return Result::LongLine;
    }
}

std::optional<std::string> LineReader::peek(std::size_t limit) const {
    const char* begin = m_block.data() + m_pos;
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', m_end - m_pos));
    if (!cr)
        return std::nullopt;
    std::string line;
    for (const char* p = begin; p < cr; ++p)
        if (*p != '\n')
            line += *p;
    // Measured after the LFs are gone, as next measures it, so that both agree on which lines fit.
    if (line.size() > limit)
        return std::nullopt;
    return line;
}

bool LineReader::skip(std::size_t count) {
    while (count > 0) {
        if (m_pos == m_end) {
            if (!fill() || m_pos == m_end)
                return false;
        }
        const char* begin = m_block.data() + m_pos;
        const char* cr = static_cast<const char*>(std::memchr(begin, '\r', m_end - m_pos));
        if (cr) {
            // A line counts once its CR is passed, so a last piece without CR makes the call
            // return false. The LF behind the CR stays unread and is dropped by the following next
            // or peek.
            --count;
            m_pos = static_cast<std::size_t>(cr + 1 - m_block.data());
        } else {
            m_pos = m_end;
        }
    }
    return true;
}

// Reads the piece after the file's last line end into `tail` and truncates the file before it.
// False for a piece longer than a line may be: held in memory it could be any size, and ended
// with a line end instead it is a line that no reader takes for a row.
static bool cutTornTail(int fd, off_t size, std::string& tail) {
    // Everything from start to size is known to hold no line end. The search moves start back
    // block by block: in a file of 5000 bytes it reads from 904 first, then from 0.
    off_t start = size;
    char block[4096];
    bool found = false;
    while (start > 0 && !found) {
        if (size - start > static_cast<off_t>(MAX_LINE_BYTES))
            return false;
        const off_t from = start > off_t(sizeof block) ? start - off_t(sizeof block) : 0;
        const auto want = static_cast<std::size_t>(start - from);
        if (::pread(fd, block, want, from) != static_cast<ssize_t>(want))
            return false;
        std::size_t i = want;
        while (i > 0 && block[i - 1] != '\r' && block[i - 1] != '\n')
            --i;
        // Here i is the index just behind the line end found, or 0 if the block has none. With no
        // line end in the whole file, start reaches 0 and all of it is the tail.
        found = i > 0;
        start = from + static_cast<off_t>(i);
    }
    // The last block read may have carried start past the limit after the check in the loop, so
    // the length is tested again.
    if (size - start > static_cast<off_t>(MAX_LINE_BYTES))
        return false;
    // The tail is read in full before the truncation, so a failed read leaves the file as it was.
    tail.assign(static_cast<std::size_t>(size - start), '\0');
    if (::pread(fd, tail.data(), tail.size(), start) != static_cast<ssize_t>(tail.size()))
        return false;
    return ::ftruncate(fd, start) == 0;
}

bool appendLines(const std::string& path, std::deque<std::string>& lines, bool sync,
                 std::string* tornTail, const std::function<void(std::uint64_t)>& beforeWrite) {
    if (tornTail)
        tornTail->clear();
    if (lines.empty())
        return true;
    // Read access too, to look at the file's last byte; a file we may only write is still used.
    constexpr int flags = O_APPEND | O_CREAT;
    RegularFile file = openRegular(path, O_RDWR | flags);
    if (file.status == FileOpen::Failed && errno == EACCES)
        file = openRegular(path, O_WRONLY | flags);
    if (file.status != FileOpen::Opened)
        return false;
    UniqueFd fd = std::move(file.fd);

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

    // Called once, ahead of the first batch and while lines is still complete: PendingSpool walks
    // the whole queue in this callback.
    if (beforeWrite)
        beforeWrite(static_cast<std::uint64_t>(committed));

    std::vector<std::size_t> ends; // end of each batched line within `batch`
    while (!lines.empty()) {
        ends.clear();
        // The size is tested before a line is added, so a batch takes at least one line, however
        // long, and may exceed BATCH_BYTES by that line. A CR LF put in front to end a torn tail
        // is counted in the first entry of ends.
        for (std::size_t i = 0; i < lines.size() && batch.size() < BATCH_BYTES; ++i) {
            batch += trimWhite(lines[i]);
            batch += "\r\n";
            ends.push_back(batch.size());
        }
        const std::size_t written = writeAll(fd.get(), batch);
        // With ends at 4 and 9 and 6 bytes written, whole is 1: the first line leaves the queue,
        // the file is cut back to 4 bytes past committed, and the second line stays queued.
        std::size_t whole = 0;
        while (whole < ends.size() && ends[whole] <= written)
            ++whole;
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(whole));
        if (written < batch.size()) {
            if (regular) {
                // The truncation may change errno, and the caller should see why the write failed.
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
    const RegularFile file = openRegular(path, O_RDONLY);
    if (file.status != FileOpen::Opened)
        return file.status == FileOpen::Missing;
    if (::fsync(file.fd.get()) != 0)
        return false;
    // The slash is kept, so that "/x" gives "/" and not an empty name; a bare file name lies in
    // the current directory.
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dirFd && ::fsync(dirFd.get()) == 0;
}

} // namespace platform
