#pragma once
// A poll that a crash cut off, and how the next start tells which rows of the router's table it
// still lacks. "clear ip accounting" keeps the cleared table as the checkpoint until the next
// clear, so playing the script without the clear shows that table again; the rows the cut poll
// journalled are known by count and hash, and only the rest is taken.

#include "spool/RowTally.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The tally of the first `rows` rows of the table shown again; none when it has fewer.
using ShownPrefix = std::function<std::optional<RowTally>(std::size_t rows)>;
ResumeJudgement judgeResume(const CutPoll& cut, const ShownPrefix& prefix);
// The same for `rows`, the texts (after the stamps) of the table shown again, in order.
ResumeJudgement judgeResume(const CutPoll& cut, const std::vector<std::string_view>& rows);

// The cut poll's moment as the log shows it: the stamp's date and time.
std::string shownStamp(const CutPoll& cut);
