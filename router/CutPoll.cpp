#include "router/CutPoll.h"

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
