#pragma once
// Turns what the router prints during one poll into queued lines while it arrives, so that each
// whole line can be journalled the moment it is read instead of when the poll ends, and builds
// the History Lines text on the way.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CaptureStream {
public:
    // `stamp`, when given, is the time stamp escape of every row (a cut-off poll's, resumed).
    explicit CaptureStream(std::time_t startTime, std::optional<std::string> stamp = std::nullopt);

    // Takes the next bytes of router output (LFs are dropped) and appends the lines they complete
    // to `lines`: each piece ended by a CR, if not empty, is taken from after its last backspace
    // (the pager's wiping) and trimmed, and a table row (a digit first) is prefixed by the ODBC
    // timestamp escape and a space. Every row of the poll carries the stamp of the moment its
    // first line was completed. What follows the last CR waits for more.
    void feed(std::string_view bytes, std::vector<std::string>& lines);

    // Nothing fed yet.
    bool empty() const { return m_history.size() == m_headerSize; }
    // Bytes fed so far, LFs included.
    std::uint64_t fedBytes() const { return m_fed; }

    // The output stops in the middle of the router's table: the last whole line was a row, or
    // what came after it begins like one. A table ends with a line that is no row (a message,
    // the prompt), so output that ends here was cut off. The pager's prompt, or its wiping, after
    // a row is no such end: the router holds the rest of the table behind it.
    bool endsInTable(std::string_view pagerPrompt) const;

    // The poll's start time, a CR and everything fed without LFs, every byte of 0x80 and above a
    // space; the stream is left empty.
    std::string takeHistory();

private:
    void takeLine(std::string_view segment, std::vector<std::string>& lines);

    std::string m_history;
    std::size_t m_headerSize;
    std::string m_tail; // bytes since the last CR, LFs dropped
    std::optional<std::string> m_stamp;
    bool m_lastLineWasRow = false;
    std::uint64_t m_fed = 0;
};
