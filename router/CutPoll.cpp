/*
 * Finds where the new rows of a table shown again begin, by comparing the tally of its opening
 * rows with those the cut poll left: its own rows first, then the table seen before.
 */
#include "router/CutPoll.h"

ResumeJudgement judgeResume(const CutPoll& cut, const ShownPrefix& prefix) {
    const auto startsWith = [&prefix](const RowTally& known) {
        const std::optional<RowTally> first = prefix(known.rows);
        return first && *first == known;
    };
    // A count of zero is left out, since no rows at all would match the start of every table. With
    // 120 rows journalled and 150 shown whose first 120 agree, 30 are taken, from index 120.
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

ResumeJudgement judgeResume(const CutPoll& cut, const std::vector<std::string_view>& rows) {
    return judgeResume(cut, [&rows](std::size_t length) -> std::optional<RowTally> {
        if (length > rows.size())
            return std::nullopt;
        RowTally first;
        for (std::size_t i = 0; i < length; ++i)
            first.add(rows[i]);
        return first;
    });
}

std::string shownStamp(const CutPoll& cut) {
    // Five characters go in front and two behind, so a {ts '...'} stamp of 26 characters leaves
    // 19.
    return cut.stamp.size() > 7 ? cut.stamp.substr(5, cut.stamp.size() - 7)
                                : std::string("an unknown time");
}
