#pragma once
// A poll that a crash cut off, and how the next start tells which rows of the router's table it
// still lacks. "clear ip accounting" keeps the cleared table as the checkpoint until the next
// clear, so playing the script without the clear shows that table again; the rows the cut poll
// journalled are known by count and hash, and only the rest is taken.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint64_t FNV_OFFSET_BASIS = 14695981039346656037ull;

// FNV-1a of `bytes`, going on from `hash`.
std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash = FNV_OFFSET_BASIS);

// The rows of one table or poll, counted and folded into one hash in the order they came.
struct RowTally {
    std::size_t rows = 0;
    std::uint64_t hash = FNV_OFFSET_BASIS; // no rows

    // A row's text after its time stamp and the space.
    void add(std::string_view row);
    bool operator==(const RowTally&) const = default;
};

// What a poll that did not end had journalled when the program died.
struct CutPoll {
    std::string stamp; // the time stamp escape of its rows; empty when it journalled none
    RowTally journalled;
    // The rows of the table a poll saw last (whole, or up to where it was cut), if any.
    std::optional<RowTally> lastTable;
};

// The text after the stamp when `line` is a queued router row (time stamp escape, a space, a
// digit first), with the stamp in `stamp`; nothing for any other line.
std::optional<std::string_view> queuedRowText(std::string_view line, std::string_view* stamp);

// Which rows of the table shown again to take.
struct ResumeJudgement {
    enum Kind {
        Continued,  // it begins with the cut poll's rows: the rest is new
        SeenBefore, // it begins with the table seen last: what that poll missed is new
        Cleared,    // the cut poll cleared it and journalled none of it
        Unknown,    // neither: taken whole, rows may be doubled
    };
    Kind kind = Unknown;
    std::size_t from = 0; // first row to take
};

// `rows` are the texts (after the stamps) of the table shown again, in order.
ResumeJudgement judgeResume(const CutPoll& cut, const std::vector<std::string_view>& rows);

// The cut poll's moment as the log shows it: the stamp's date and time.
std::string shownStamp(const CutPoll& cut);
