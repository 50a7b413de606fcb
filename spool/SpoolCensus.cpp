/*
 * Adds up the lines still to be loaded and finds the earliest stamp among them. For a journal, the
 * lines its progress count marks as done are taken off, and the search for a stamped row starts
 * right after them; the shared file counts in full. One row per file is compared, which gives the
 * oldest as long as a file's rows stand in time order.
 */
#include "spool/SpoolCensus.h"

#include <charconv>

namespace {

// `ok` is only ever cleared, so one check after several calls covers them all. The caller makes
// sure that `at + length` lies within `text`.
int field(std::string_view text, std::size_t at, std::size_t length, bool& ok) {
    int value = 0;
    const char* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, begin + length, value);
    ok = ok && ec == std::errc() && end == begin + length;
    return value;
}

// The first row of a spool file after its first `skip` lines.
std::optional<std::time_t> firstRow(const SpoolFiles& files, const std::string& path,
                                    std::size_t skip) {
    const std::unique_ptr<platform::LineReader> reader = files.openLines(path);
    if (!reader || !reader->skip(skip))
        return std::nullopt;
    std::string line;
    const platform::LineReader::Spill drop = [](std::string_view) { return true; };
    for (;;) {
        const platform::LineReader::Result r = reader->next(line, 256, drop);
        if (r == platform::LineReader::Result::End || r == platform::LineReader::Result::Error)
            return std::nullopt;
        if (r == platform::LineReader::Result::Line)
            if (const auto t = rowStampTime(line))
                return t;
    }
}

void note(SpoolCensus& census, std::optional<std::time_t> row) {
    // Zero means no row yet, so the first stamp found is taken whatever its value.
    if (row && (census.oldestRow == 0 || *row < census.oldestRow))
        census.oldestRow = *row;
}

} // namespace

std::optional<std::time_t> rowStampTime(std::string_view line) {
    // {ts '2009-03-02 10:15:30'}
    if (line.size() < 26 || line.substr(0, 5) != "{ts '" || line.substr(24, 2) != "'}")
        return std::nullopt;
    bool ok = true;
    std::tm tm{};
    tm.tm_year = field(line, 5, 4, ok) - 1900;
    tm.tm_mon = field(line, 10, 2, ok) - 1;
    tm.tm_mday = field(line, 13, 2, ok);
    tm.tm_hour = field(line, 16, 2, ok);
    tm.tm_min = field(line, 19, 2, ok);
    tm.tm_sec = field(line, 22, 2, ok);
    // Leaves it to mktime to work out whether daylight saving time applied.
    tm.tm_isdst = -1;
    if (!ok)
        return std::nullopt;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1))
        return std::nullopt;
    return t;
}

SpoolCensus takeCensus(const SpoolFiles& files) {
    SpoolCensus census;
    for (const int serial : files.journalsByAge()) {
        const std::string path = files.journalPath(serial);
        const std::optional<std::size_t> lines = files.countLines(path);
        if (!lines)
            continue;
        const auto done =
            static_cast<std::size_t>(std::max<long>(0, files.readProgress(serial).value_or(0)));
        // Also keeps the unsigned subtraction from wrapping. With 10 lines and 4 done, 6 are added
        // and the search starts at the fifth.
        if (done >= *lines)
            continue;
        census.linesWaiting += *lines - done;
        note(census, firstRow(files, path, done));
    }
    if (const std::optional<std::size_t> lines = files.countLines(files.sharedPath());
        lines && *lines > 0) {
        census.linesWaiting += *lines;
        note(census, firstRow(files, files.sharedPath(), 0));
    }
    return census;
}
