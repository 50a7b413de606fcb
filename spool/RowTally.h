#pragma once
// What the spool knows of a poll's rows: a queued row's text after its stamp, and the rows of a
// poll or a table counted and folded into one hash, so that a poll a crash cut off is known by
// what it journalled without keeping its rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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
