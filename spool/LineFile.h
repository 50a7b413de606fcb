#pragma once
// Line files: single-byte text, each line followed by CR LF. Read whole or streamed in blocks,
// split at CR with LF deleted; appended line by line. Only regular files are ever read or
// written: anything else under a spool file's name (a FIFO, a device, a directory, a symbolic
// link) is refused without blocking.

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

// The longest line a reader holds in memory. A spool file's row is a few dozen bytes; a longer
// line is no row.
inline constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

enum class FileOpen { Opened, Missing, NotRegular, Failed };

struct RegularFile {
    UniqueFd fd;
    FileOpen status = FileOpen::Failed;
};

// Opens `path` with `flags` (O_CREAT included when wanted) only when it is a regular file of
// ours (see platform::openOwnFile): anything else is NotRegular. errno tells why on Failed.
RegularFile openRegular(const std::string& path, int flags, mode_t mode = 0600);

// The file's pieces in file order: split at every CR, LFs deleted, the piece after the last CR
// included (empty when the file ends with a line end). std::nullopt when the file exists but
// cannot be read (or is no regular file); an empty vector for a missing file (`exists` tells
// which).
std::optional<std::vector<std::string>> readLinePieces(const std::string& path,
                                                       bool* exists = nullptr);

// Line ends (CR) in a file, read in blocks. 0 for a missing file, std::nullopt when it cannot be
// read (or is no regular file).
std::optional<std::size_t> countLineEnds(const std::string& path);
// The same from the current position of an open file to its end.
std::optional<std::size_t> countLineEnds(int fd);

// Reads a line file front to back in blocks: memory stays at one block and one line of at most
// the caller's limit, however long the file or its lines. Lines are split as readLinePieces
// splits them; the piece after the last CR is no line and is never returned.
class LineReader {
public:
    static constexpr std::size_t BLOCK_BYTES = 64 * 1024;

    explicit LineReader(UniqueFd fd);
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    enum class Result { Line, LongLine, End, Error };
    using Spill = std::function<bool(std::string_view)>;

    // The next line into `line`. A line of more than `limit` bytes is a LongLine: `line` then
    // holds its first `limit` bytes, every byte of it goes to `spill` in pieces (the first piece
    // from its start), and longLength() tells its length. Error when the file cannot be read or
    // `spill` returned false; End at the end of the file (also in the middle of a long line,
    // whose spilled pieces are then no line).
    Result next(std::string& line, std::size_t limit, const Spill& spill);
    // The line next() would give, when the block already read holds all of it and it is no
    // longer than `limit`; none otherwise. Reads nothing and moves nothing.
    std::optional<std::string> peek(std::size_t limit) const;
    // Passes over `count` lines; false when the file has fewer or cannot be read.
    bool skip(std::size_t count);
    std::uint64_t longLength() const { return m_longLength; }
    // Whether next() would give a Line of at most `limit` bytes, known from no more than
    // `limit` + 1 bytes read ahead: false also when it may be longer (line feeds in it count),
    // at the end of the file and when the file cannot be read (next() tells which). Moves nothing.
    bool nextFits(std::size_t limit);

private:
    bool fill();
    // Keeps what is not read yet and reads more behind it, room for `want` bytes in all.
    bool readMore(std::size_t want);

    UniqueFd m_fd;
    std::vector<char> m_block;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    std::uint64_t m_longLength = 0;
};

// Appends each line trimmed and followed by CR LF, removing it from the head of `lines` once it
// is written; creates the file (0600) when missing, but leaves it alone when `lines` is empty.
// Lines that could not be written stay in `lines`, and a line cut short by the failure is taken
// off the file again. A tail without line end that an earlier writer left (a torn line) is cut
// off into `tornTail` when given (empty otherwise) and no longer than MAX_LINE_BYTES, or else
// ended with CR LF.
// With `sync`, the data reach the disk before it returns. False on any failure, and for a name
// that is no regular file (nothing is written then). `beforeWrite`, when given, is called with
// the offset at which the appended lines begin, before anything is written (a torn tail already
// cut off).
bool appendLines(const std::string& path, std::deque<std::string>& lines, bool sync = false,
                 std::string* tornTail = nullptr,
                 const std::function<void(std::uint64_t)>& beforeWrite = {});

// Makes what was written to `path` survive a power loss: the file's data, then its directory
// entry. True also when the file does not exist (nothing to keep); false for no regular file.
bool syncFile(const std::string& path);

} // namespace platform
