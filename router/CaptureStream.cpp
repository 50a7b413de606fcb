#include "router/CaptureStream.h"

#include "platform/Clock.h"

#include <utility>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// LFs end no line and never show: they are dropped wherever the text goes.
void appendWithoutLf(std::string& to, std::string_view bytes) {
    for (const char c : bytes)
        if (c != '\n')
            to += c;
}

} // namespace

CaptureStream::CaptureStream(std::time_t startTime, std::optional<std::string> stamp)
    : m_history(platform::formatLocalTime(platform::SCREEN_TIME_PATTERN, startTime) + '\r'),
      m_headerSize(m_history.size()), m_stamp(std::move(stamp)) {}

void CaptureStream::takeLine(std::string_view segment, std::vector<std::string>& lines) {
    if (segment.empty())
        return;
    // The router's pager wipes its prompt by backspacing over it and prints the next line in its
    // place; what is on screen, and what the loader must see, is the text after the last
    // backspace.
    if (const std::size_t bs = segment.rfind('\b'); bs != std::string_view::npos)
        segment.remove_prefix(bs + 1);
    const std::string_view line = trimmed(segment);
    if (!m_stamp)
        m_stamp = platform::formatLocalTime(platform::ODBC_TIME_PATTERN,
                                            platform::Clock::current().now());
    m_lastLineWasRow = !line.empty() && line.front() >= '0' && line.front() <= '9';
    if (m_lastLineWasRow) {
        std::string row;
        row.reserve(m_stamp->size() + 1 + line.size());
        row += *m_stamp;
        row += ' ';
        row += line;
        lines.push_back(std::move(row));
    } else {
        lines.emplace_back(line);
    }
}

void CaptureStream::feed(std::string_view bytes, std::vector<std::string>& lines) {
    m_fed += bytes.size();
    m_history.reserve(m_history.size() + bytes.size());
    for (const char c : bytes)
        if (c != '\n')
            m_history += static_cast<unsigned char>(c) >= 0x80 ? ' ' : c;

    std::size_t begin = 0;
    for (std::size_t cr = bytes.find('\r'); cr != std::string_view::npos;
         begin = cr + 1, cr = bytes.find('\r', begin)) {
        const std::string_view piece = bytes.substr(begin, cr - begin);
        if (m_tail.empty() && piece.find('\n') == std::string_view::npos) {
            takeLine(piece, lines); // the common case: a line within one read, without LFs
            continue;
        }
        appendWithoutLf(m_tail, piece);
        takeLine(m_tail, lines);
        m_tail.clear();
    }
    appendWithoutLf(m_tail, bytes.substr(begin));
}

bool CaptureStream::endsInTable(std::string_view pagerPrompt) const {
    std::string_view tail = m_tail;
    if (const std::size_t bs = tail.rfind('\b'); bs != std::string_view::npos)
        tail.remove_prefix(bs + 1);
    tail = trimmed(tail);
    if (tail.empty())
        return m_lastLineWasRow;
    if (const std::string_view prompt = trimmed(pagerPrompt);
        !prompt.empty() && tail.find(prompt) != std::string_view::npos)
        return m_lastLineWasRow;
    return tail.front() >= '0' && tail.front() <= '9';
}

std::string CaptureStream::takeHistory() {
    m_tail.clear();
    return std::exchange(m_history, std::string());
}
