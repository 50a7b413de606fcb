#include "router/CutPoll.h"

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
    hash = fnv1a("\n", fnv1a(row, hash));
    ++rows;
}

std::optional<std::string_view> queuedRowText(std::string_view line, std::string_view* stamp) {
    if (line.size() <= STAMP_SIZE + 1 || line.substr(0, 5) != "{ts '" ||
        line[STAMP_SIZE - 1] != '}' || line[STAMP_SIZE] != ' ' || line[STAMP_SIZE + 1] < '0' ||
        line[STAMP_SIZE + 1] > '9')
        return std::nullopt;
    if (stamp)
        *stamp = line.substr(0, STAMP_SIZE);
    return line.substr(STAMP_SIZE + 1);
}

ResumeJudgement judgeResume(const CutPoll& cut, const std::vector<std::string_view>& rows) {
    // The tallies of the table's first rows, for every length asked about.
    const auto startsWith = [&rows](const RowTally& known) {
        if (known.rows > rows.size())
            return false;
        RowTally prefix;
        for (std::size_t i = 0; i < known.rows; ++i)
            prefix.add(rows[i]);
        return prefix == known;
    };
    if (cut.journalled.rows > 0 && startsWith(cut.journalled))
        return {ResumeJudgement::Continued, cut.journalled.rows};
    // Killed before its clear: the checkpoint is still the table of the poll before, which may
    // have been cut itself (a dropped connection).
    if (cut.lastTable && cut.lastTable->rows > 0 && startsWith(*cut.lastTable))
        return {ResumeJudgement::SeenBefore, cut.lastTable->rows};
    if (cut.journalled.rows == 0)
        return {ResumeJudgement::Cleared, 0};
    return {ResumeJudgement::Unknown, 0};
}

std::string shownStamp(const CutPoll& cut) {
    return cut.stamp.size() > 7 ? cut.stamp.substr(5, cut.stamp.size() - 7)
                                : std::string("an unknown time");
}
