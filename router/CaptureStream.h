#pragma once
// Turns what the router prints during one poll into queued lines while it arrives, so that each
// whole line can be journalled the moment it is read instead of when the poll ends, and keeps
// the part of the capture that History Lines can show. Whatever the router prints, it holds a
// bounded amount of it: a piece longer than PIECE_LIMIT is cut, the history keeps its last
// HISTORY_PIECES pieces, and lines that are no rows stop being queued past
// NON_ROW_BYTES_PER_POLL.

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

    // Takes the next bytes of router output and appends the lines they complete to `lines`. A CR
    // ends a line, and so does an LF, unless it comes right after a CR: then it belongs to that
    // line end. Each piece so ended, if not empty, is taken from after its last backspace (the
    // pager's wiping) and trimmed; a table row (a digit first) is prefixed by the ODBC timestamp
    // escape and a space, and a line that begins with a time stamp escape of its own is dropped.
    // Every row of the poll carries the stamp of the moment its first row was completed. What
    // follows the last line end waits for more. A piece longer than PIECE_LIMIT gives no line.
    void feed(std::string_view bytes, std::vector<std::string>& lines);

    // Nothing fed yet.
    bool empty() const { return m_fed == 0; }
    // Bytes fed so far, line ends included.
    std::uint64_t fedBytes() const { return m_fed; }

    // The output stops in the middle of the router's table: the last whole line was a row, or
    // what came after it begins like one. A table ends with a line that is no row (a message,
    // the prompt), so output that ends here was cut off. The pager's prompt, or its wiping, after
    // a row is no such end: the router holds the rest of the table behind it.
    bool endsInTable(std::string_view pagerPrompt) const;

    // The poll's start time, a CR and everything fed, each line end one CR (a CR LF as well as
    // an LF alone), every byte of 0x80 and above a space; the stream is left empty. Of a longer
    // capture only the last HISTORY_PIECES pieces ended by a line end are kept (the start time
    // counting as the first), each cut at PIECE_LIMIT, and what follows them.
    std::string takeHistory();

    // The pieces longer than PIECE_LIMIT, the one still unended included.
    struct LongPieces {
        std::uint64_t count = 0;
        std::string firstHead; // the first one's first LONG_PIECE_SHOWN bytes
        std::uint64_t firstLength = 0;
    };
    LongPieces longPieces() const;
    // Output that is no row and was never fed (an SSH connection's standard error) takes its
    // share of NON_ROW_BYTES_PER_POLL.
    void countNonRowBytes(std::uint64_t bytes);
    // Lines that are no rows and were not queued, past NON_ROW_BYTES_PER_POLL.
    std::uint64_t droppedLines() const { return m_droppedLines; }

private:
    void endPiece(std::string_view piece, std::uint64_t length, std::vector<std::string>& lines);
    void takeLine(std::string_view segment, std::vector<std::string>& lines);
    void appendToTail(std::string_view bytes);
    void keepInHistory(std::string_view piece);
    void noteLongPiece(std::string_view head, std::uint64_t length);

    // A ring of the last pieces for the history; m_kept counts every piece ever put in.
    std::vector<std::string> m_history;
    std::uint64_t m_kept = 0;
    std::string m_tail;             // bytes since the last line end, at most PIECE_LIMIT
    std::uint64_t m_tailLength = 0; // of the whole piece
    bool m_afterCr = false;         // the last byte fed was a CR: an LF next belongs to it
    std::optional<std::string> m_stamp;
    bool m_lastLineWasRow = false;
    std::uint64_t m_fed = 0;
    std::size_t m_nonRowBytes = 0;
    std::uint64_t m_droppedLines = 0;
    LongPieces m_longPieces;
};
