/*
 * Folds rows into a count and a running FNV-1a hash, and splits a queued line into stamp and row
 * text.
 */
#include "spool/RowTally.h"

namespace {

constexpr std::size_t STAMP_SIZE = 26; // {ts 'YYYY-MM-DD HH:MM:SS'}

} // namespace

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

void RowTally::add(std::string_view row) {
    // The newline closes each row, so "ab", "c" and "a", "bc" hash differently.
    hash = fnv1a("\n", fnv1a(row, hash));
    ++rows;
}

std::optional<std::string_view> queuedRowText(std::string_view line, std::string_view* stamp) {
    // At least 28 characters, so that the digit at index 27 exists.
    if (line.size() <= STAMP_SIZE + 1 || line.substr(0, 5) != "{ts '" ||
        line[STAMP_SIZE - 1] != '}' || line[STAMP_SIZE] != ' ' || line[STAMP_SIZE + 1] < '0' ||
        line[STAMP_SIZE + 1] > '9')
        return std::nullopt;
    if (stamp)
        *stamp = line.substr(0, STAMP_SIZE);
    return line.substr(STAMP_SIZE + 1);
}
