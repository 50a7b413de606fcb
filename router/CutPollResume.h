#pragma once
// The resume of a poll that was cut off (a crash, a dropped connection, a stop): the script is
// played without its clear command in a connection of its own, so that the router shows the
// table that poll cleared again, and the rows of it that the cut poll had not journalled are
// queued under its stamp.

#include "router/AskAnswerRules.h"
#include "router/CutPoll.h"
#include "router/PollHost.h"
#include "router/PollJournal.h"
#include "router/RouterChannel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class ResumedRows;

class CutPollResume {
public:
    // The script, the router address and the clear command setting are read at every run.
    CutPollResume(PollHost& host, RouterChannel& channel, PollJournal& journal,
                  const std::unique_ptr<AskAnswerRules>& rules, const std::string& routerIp,
                  const std::string& clearSetting)
        : m_host(host), m_channel(channel), m_journal(journal), m_rules(rules),
          m_routerIp(routerIp), m_clearSetting(clearSetting) {}
    CutPollResume(const CutPollResume&) = delete;
    CutPollResume& operator=(const CutPollResume&) = delete;

    enum class Outcome {
        Done,        // the poll goes on to its own clear
        Unreachable, // the cut poll waits for the next poll
        CutAgain,    // the resume got further and was cut too: the next poll goes on with it
        Ended,       // a stop, or a spool without room: the poll ends, the cut poll is kept
    };
    // Resumes `cutPoll`, which holds the cut poll for the next poll afterwards, if any.
    Outcome run(std::optional<CutPoll>& cutPoll);
    // Of the last run: it queued rows of the table the router showed again (the cut poll is
    // resumed, whether or not the router still held any row it lacked).
    bool tookRows() const { return m_tookRows; }
    // Of the last run that was Unreachable: the line that says so (empty after a stop).
    const std::string& connectError() const { return m_connectError; }

private:
    // Why a cut poll of a script that shows the table before clearing it is not resumed.
    std::string showsTableFirst() const;
    // Queues and journals the rows of the table a resume showed that the cut poll lacks, and
    // logs what was taken. `cutAgain`: the resume's own output stopped in the middle of the
    // table. When it got rows the cut poll lacked, or too few rows to tell which are new, it is
    // left cut in its turn (in `cutPoll`) and CutAgain is the outcome.
    Outcome takeResumedRows(const CutPoll& cut, ResumedRows& shownRows, bool whole, bool cutAgain,
                            std::optional<CutPoll>& cutPoll);

    PollHost& m_host;
    RouterChannel& m_channel;
    PollJournal& m_journal;
    const std::unique_ptr<AskAnswerRules>& m_rules;
    const std::string& m_routerIp;
    const std::string& m_clearSetting;
    int m_resumesCut = 0; // resumes in a row that were cut off in their turn
    bool m_tookRows = false;
    std::string m_connectError;
};
