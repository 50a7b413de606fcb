#include "router/CutPollResume.h"

#include "platform/Clock.h"
#include "router/CaptureStream.h"
#include "router/ClearCommand.h"
#include "router/ResumedRows.h"
#include "router/RouterConstants.h"

#include <algorithm>

std::string CutPollResume::showsTableFirst() const {
    return "the script shows its table before the clear command \"" + m_clearSetting + "\"";
}

CutPollResume::Outcome CutPollResume::run(std::optional<CutPoll>& cutPoll) {
    m_tookRows = false;
    m_connectError.clear();
    const CutPoll cut = *cutPoll;
    const std::string clear = clearCommandOf(m_clearSetting);
    const std::optional<int> clearAt = firstClearPair(m_rules.get(), clear);
    std::vector<int> pairs;
    bool afterClear = false; // a command follows the clear: the table is shown after it
    for (int i = 0; m_rules && i < m_rules->pairCount; ++i) {
        if (isClearPair(m_rules.get(), i, clear))
            continue;
        pairs.push_back(i);
        afterClear = afterClear || (clearAt && i > *clearAt);
    }
    const auto giveUp = [&](const std::string& why) {
        cutPoll.reset();
        m_host.sendLog("The poll of " + shownStamp(cut) + " was cut off; " +
                       std::to_string(cut.journalled.rows) +
                       " rows of it were kept, the rest cannot be fetched again: " + why);
    };
    if (!afterClear) {
        giveUp(clear.empty() ? std::string("the clear command is not set")
               : !clearAt
                   ? "no command of the script is the clear command \"" + m_clearSetting + "\""
                   : showsTableFirst());
        return Outcome::Done;
    }

    std::string error;
    if (!m_channel.connectRouter(m_routerIp, error)) {
        if (!error.empty())
            m_host.addLogLine(error);
        m_connectError = error;
        return Outcome::Unreachable; // the failed socket stays until the next poll, as a poll's
    }
    ResumedRows shownRows(m_host.spoolDirectory(),
                          {cut.journalled.rows, cut.lastTable ? cut.lastTable->rows : 0});
    CaptureStream capture(platform::Clock::current().now(),
                          cut.stamp.empty() ? std::nullopt : std::optional<std::string>(cut.stamp));
    // Nothing of a resume is queued before the whole table has been compared.
    m_channel.setCapture([&](std::string_view bytes) {
        std::vector<std::string> lines;
        capture.feed(bytes, lines);
        for (std::string& line : lines)
            if (queuedRowText(line, nullptr))
                shownRows.add(std::move(line));
    });
    const std::string prompt = pagerPromptOf(m_rules.get());
    bool whole = true;
    bool cutAgain = false;
    bool rowsBeforeClear = false;
    for (const int i : pairs) {
        if (!m_rules || i >= m_rules->pairCount)
            continue;
        const std::size_t shownBefore = shownRows.count();
        if (!m_channel.sendAndWait(*m_rules->commands[i], *m_rules->answers[i], prompt, nullptr)) {
            whole = false;
            cutAgain = cutAgain || capture.endsInTable(prompt);
        }
        rowsBeforeClear = rowsBeforeClear || (i < *clearAt && shownRows.count() > shownBefore);
        if (shownRows.failed())
            break;
    }
    m_channel.setCapture({});
    m_channel.closeRouterSocket();
    // Stopped in the middle: the record still names the cut poll, and the router has cleared
    // nothing, so the next resume shows the whole table again.
    if (m_channel.stopRequested())
        return Outcome::Ended;
    if (shownRows.failed()) {
        m_host.sendLog("The poll of " + shownStamp(cut) +
                       " was cut off and is not resumed now: the rows the router shows again "
                       "cannot be kept in " +
                       shownRows.scratchPath() + " while they are compared");
        return Outcome::Ended;
    }
    cutPoll.reset();
    if (rowsBeforeClear) {
        // What it shows is the table the clear has not reached yet, not the one it cleared.
        giveUp(showsTableFirst());
        return Outcome::Done;
    }
    return takeResumedRows(cut, shownRows, whole, cutAgain, cutPoll);
}

CutPollResume::Outcome CutPollResume::takeResumedRows(const CutPoll& cut, ResumedRows& shownRows,
                                                      bool whole, bool cutAgain,
                                                      std::optional<CutPoll>& cutPoll) {
    const RowTally table = shownRows.tally();
    const ResumeJudgement judgement =
        judgeResume(cut, [&shownRows](std::size_t rows) { return shownRows.prefix(rows); });
    const std::size_t shownCount = shownRows.count();
    // Cut off before the rows that tell the tables apart (the cut poll's, or those of the table
    // seen before), the judgement is only a guess: nothing is taken, and the next poll looks
    // again.
    const std::size_t tellingRows =
        std::max(cut.journalled.rows, cut.lastTable ? cut.lastTable->rows : std::size_t{0});
    if (cutAgain && shownCount < tellingRows &&
        (judgement.kind == ResumeJudgement::Cleared ||
         judgement.kind == ResumeJudgement::Unknown) &&
        m_resumesCut < MOST_RESUMES_CUT_IN_A_ROW) {
        ++m_resumesCut;
        cutPoll = cut; // the record still names it
        m_host.sendLog("Resumed the poll of " + shownStamp(cut) +
                       ", which was cut off: its table stopped in the middle again after " +
                       std::to_string(shownCount) +
                       " rows, too few to tell which rows are new; the next poll looks again");
        return Outcome::CutAgain;
    }
    const std::size_t from = std::min(judgement.from, shownCount);
    m_tookRows = true;
    m_journal.begin(cut);
    bool spoolFull = false;
    const bool readBack = shownRows.takeFrom(from, [&](std::vector<std::string>& rows) {
        spoolFull = !m_journal.queue(rows);
        return !spoolFull;
    });
    if (!readBack || spoolFull) {
        // What was taken stays; what the router still holds waits for a later resume.
        cutPoll = m_journal.leaveCut(table);
        m_host.sendLog(spoolFull ? spoolFullLine(cutPoll)
                                 : "The rows the router showed again could not be read back from " +
                                       shownRows.scratchPath() + "; the next poll resumes again");
        return Outcome::Ended;
    }
    // Cut again, it is resumed again while it gets further: the router keeps the rest until its
    // next clear. One that got nothing new would only be cut at the same place once more.
    const bool further = cutAgain && shownCount > from;
    const bool leftCut = further && m_resumesCut < MOST_RESUMES_CUT_IN_A_ROW;
    m_resumesCut = leftCut ? m_resumesCut + 1 : 0;
    if (leftCut)
        cutPoll = m_journal.leaveCut(table);
    else
        m_journal.finish(table);

    std::string outcome = "Resumed the poll of " + shownStamp(cut) + ", which was cut off: ";
    if (judgement.kind == ResumeJudgement::Unknown && shownCount == 0)
        outcome += "the router shows no table (was it restarted?); the " +
                   std::to_string(cut.journalled.rows) + " rows kept are all there is";
    else if (judgement.kind == ResumeJudgement::Unknown)
        outcome += "the router's table does not begin with the " +
                   std::to_string(cut.journalled.rows) + " rows kept; all its " +
                   std::to_string(shownCount) + " rows taken, some may be doubled";
    else
        outcome += std::to_string(shownCount - from) + " rows fetched again";
    if (leftCut && cutPoll)
        outcome += "; its table stopped in the middle again, the next poll fetches the rest";
    else if (further)
        outcome += "; its table stopped in the middle again, " +
                   std::to_string(MOST_RESUMES_CUT_IN_A_ROW + 1) +
                   " times in a row: the rest cannot be fetched";
    else if (cutAgain)
        outcome += "; its table stopped in the middle again before a row it lacked, the rest "
                   "cannot be fetched";
    else if (!whole)
        outcome += " (not every answer came)";
    m_host.sendLog(outcome);
    return leftCut && cutPoll ? Outcome::CutAgain : Outcome::Done;
}
