#include "router/CaptureStream.h"

#include "platform/Clock.h"
#include "router/RouterConstants.h"

#include <algorithm>
#include <iterator>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Our own stamp opens the rows the loader takes; a line of the router's that opens with one
// would be loaded under a time the router chose.
constexpr std::string_view STAMP_OPENING = "{ts '";

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// History Lines draws every byte of 0x80 and above as a space.
char shown(char c) {
    return static_cast<unsigned char>(c) >= 0x80 ? ' ' : c;
}

} // namespace

CaptureStream::CaptureStream(std::time_t startTime, std::optional<std::string> stamp)
    : m_history(HISTORY_PIECES), m_stamp(std::move(stamp)) {
    keepInHistory(platform::formatLocalTime(platform::SCREEN_TIME_PATTERN, startTime));
}

void CaptureStream::keepInHistory(std::string_view piece) {
    // Slots are reused, so that a long capture allocates nothing once the ring is full.
    std::string& slot = m_history[m_kept % HISTORY_PIECES];
    slot.resize(std::min(piece.size(), PIECE_LIMIT));
    std::transform(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(slot.size()),
                   slot.begin(), shown);
    ++m_kept;
}

void CaptureStream::noteLongPiece(std::string_view head, std::uint64_t length) {
    if (m_longPieces.count++ == 0) {
        m_longPieces.firstHead = head.substr(0, LONG_PIECE_SHOWN);
        m_longPieces.firstLength = length;
    }
}

void CaptureStream::takeLine(std::string_view segment, std::vector<std::string>& lines) {
    if (segment.empty())
        return;
    // The router's pager wipes its prompt by backspacing over it and prints the next line in its
    // place; what is on screen, and what the loader must see, is the text after the last
    // backspace.
    if (const std::size_t bs = segment.rfind('\b'); bs != std::string_view::npos)
        segment.remove_prefix(bs + 1);
    const std::string_view line = trimmed(segment);
    m_lastLineWasRow = !line.empty() && isDigit(line.front());
    if (m_lastLineWasRow) {
        // The moment the table begins: the login before it may have taken a while.
        if (!m_stamp)
            m_stamp = platform::formatLocalTime(platform::ODBC_TIME_PATTERN,
                                                platform::Clock::current().now());
        std::string row;
        row.reserve(m_stamp->size() + 1 + line.size());
        row += *m_stamp;
        row += ' ';
        row += line;
        lines.push_back(std::move(row));
        return;
    }
    if (line.substr(0, STAMP_OPENING.size()) == STAMP_OPENING)
        return;
    // Counted with its line end, so that empty lines count too.
    const std::size_t size = line.size() + 1;
    if (m_nonRowBytes + size > NON_ROW_BYTES_PER_POLL) {
        ++m_droppedLines;
        return;
    }
    m_nonRowBytes += size;
    lines.emplace_back(line);
}

void CaptureStream::countNonRowBytes(std::uint64_t bytes) {
    m_nonRowBytes = static_cast<std::size_t>(
        std::min<std::uint64_t>(NON_ROW_BYTES_PER_POLL, m_nonRowBytes + bytes));
}

void CaptureStream::endPiece(std::string_view piece, std::uint64_t length,
                             std::vector<std::string>& lines) {
    keepInHistory(piece);
    if (length <= PIECE_LIMIT) {
        takeLine(piece, lines);
        return;
    }
    // No table row is that long: whatever it is, it ends the table like any line that is no
    // row.
    noteLongPiece(piece, length);
    m_lastLineWasRow = false;
}

void CaptureStream::appendToTail(std::string_view bytes) {
    m_tailLength += bytes.size();
    if (m_tail.size() < PIECE_LIMIT)
        m_tail.append(bytes.substr(0, PIECE_LIMIT - m_tail.size()));
}

void CaptureStream::feed(std::string_view bytes, std::vector<std::string>& lines) {
    if (bytes.empty())
        return;
    m_fed += bytes.size();
    std::size_t begin = 0;
    // A CR LF split across two reads is still one line end.
    if (m_afterCr && bytes.front() == '\n')
        begin = 1;
    m_afterCr = false;

    // The next CR and the next LF are each looked for again only once passed: the bytes are
    // scanned once, whichever line end the router uses.
    std::size_t nextCr = bytes.find('\r', begin);
    std::size_t nextLf = bytes.find('\n', begin);
    for (std::size_t end; (end = std::min(nextCr, nextLf)) != std::string_view::npos;) {
        const std::string_view piece = bytes.substr(begin, end - begin);
        if (m_tailLength == 0 && piece.size() <= PIECE_LIMIT) {
            // The common case: a line within one read.
            endPiece(piece, piece.size(), lines);
        } else {
            appendToTail(piece);
            endPiece(m_tail, m_tailLength, lines);
            m_tail.clear();
            m_tailLength = 0;
        }
        begin = end + 1;
        if (bytes[end] == '\r') {
            if (begin == bytes.size())
                m_afterCr = true;
            else if (bytes[begin] == '\n')
                ++begin;
        }
        if (nextCr < begin)
            nextCr = bytes.find('\r', begin);
        if (nextLf < begin)
            nextLf = bytes.find('\n', begin);
    }
    appendToTail(bytes.substr(begin));
}

bool CaptureStream::endsInTable(std::string_view pagerPrompt) const {
    if (m_tailLength > PIECE_LIMIT)
        return false;
    std::string_view tail = m_tail;
    if (const std::size_t bs = tail.rfind('\b'); bs != std::string_view::npos)
        tail.remove_prefix(bs + 1);
    tail = trimmed(tail);
    if (tail.empty())
        return m_lastLineWasRow;
    if (const std::string_view prompt = trimmed(pagerPrompt);
        !prompt.empty() && tail.find(prompt) != std::string_view::npos)
        return m_lastLineWasRow;
    return isDigit(tail.front());
}

CaptureStream::LongPieces CaptureStream::longPieces() const {
    LongPieces pieces = m_longPieces;
    if (m_tailLength > PIECE_LIMIT && pieces.count++ == 0) {
        pieces.firstHead = m_tail.substr(0, LONG_PIECE_SHOWN);
        pieces.firstLength = m_tailLength;
    }
    return pieces;
}

std::string CaptureStream::takeHistory() {
    const std::uint64_t first = m_kept > HISTORY_PIECES ? m_kept - HISTORY_PIECES : 0;
    std::size_t size = m_tail.size();
    for (std::uint64_t i = first; i < m_kept; ++i)
        size += m_history[i % HISTORY_PIECES].size() + 1;
    std::string text;
    text.reserve(size);
    for (std::uint64_t i = first; i < m_kept; ++i) {
        text += m_history[i % HISTORY_PIECES];
        text += '\r';
    }
    std::transform(m_tail.begin(), m_tail.end(), std::back_inserter(text), shown);
    m_history.assign(HISTORY_PIECES, std::string());
    m_kept = 0;
    m_tail.clear();
    m_tailLength = 0;
    m_afterCr = false;
    return text;
}
