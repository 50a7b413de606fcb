#pragma once
// The poll cycle: the parsed script, the router connection (RouterChannel), and askRouter, which
// plays the script and queues what the router printed. The collector owns one and is its host.

#include "router/AskAnswerRules.h"
#include "router/CaptureStream.h"
#include "router/CutPoll.h"
#include "router/CutPollResume.h"
#include "router/PollHost.h"
#include "router/PollJournal.h"
#include "router/PollReport.h"
#include "router/RouterChannel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class RouterPoll {
public:
    explicit RouterPoll(PollHost& host);
    virtual ~RouterPoll();
    RouterPoll(const RouterPoll&) = delete;
    RouterPoll& operator=(const RouterPoll&) = delete;

    // Prepares the stored script ("{crlf}" to CR, tabs to spaces) and parses it into m_rules.
    void loadRules(const std::string& storedScript);

    // One poll: a new connection to m_routerIp, every pair of m_rules played, each whole line
    // of the router's output queued and journalled as it arrives, Read Lines refreshed. True when
    // the router was reached. Events keep being dispatched throughout; it must not be entered again
    // while it runs. A poll cut off by a crash is resumed first (see setCutPoll).
    bool askRouter();

    // The poll that a crash cut off before this start: the next poll first plays the script
    // without m_clearCommand in a connection of its own, so that the router shows the table that
    // poll cleared again, and queues the rows of it that the cut poll had not journalled.
    void setCutPoll(std::optional<CutPoll> cut) { m_cutPoll = std::move(cut); }
    // The cut poll the next poll resumes, if any.
    const std::optional<CutPoll>& cutPoll() const { return m_cutPoll; }

    // The poll under way ends within the current pass of the event loop: its wait, connect or
    // send ends, and every later wait of it fails at once. Once the clear command has gone out
    // (or while it resumes a cut poll) it is left cut, for the next poll or start to resume;
    // before that it ends as a whole poll. Asked while no poll runs, it stops the next one
    // before it connects. UI thread.
    void requestStop();

    // Sends `command` and waits until the router's output contains `answer` (true, `out` = all
    // received since the send), answering each pager prompt once, or until the time-out (16 s
    // without output since the send), a quit request or a stop (false, `out` empty). False at
    // once without a connection.
    bool sendAndWait(std::string command, std::string answer, std::string& out);

    // Shuts down, closes and destroys the connection, if any.
    void closeRouterSocket();

    RouterChannel& channel() { return m_channel; }
    // The History Lines text of the latest poll that captured anything (see
    // CaptureStream::takeHistory).
    const std::string& history() const { return m_history; }

    // The router the polls connect to (see RouterAddress).
    void setRouterAddress(std::string address) { m_routerIp = std::move(address); }
    const std::string& routerAddress() const { return m_routerIp; }
    // The script's command that clears the router's table (compared without surrounding white
    // space); empty when none may be left out, so that no cut poll is resumed.
    void setClearCommand(std::string command) { m_clearCommand = std::move(command); }
    // The parsed script, none before loadRules and after destroyRules.
    const AskAnswerRules* rules() const { return m_rules.get(); }
    void destroyRules() { m_rules.reset(); }

    // What the last poll came to. A poll that read no table says why in the on-screen list as
    // well (a router's error is no line for the log file).
    const PollReport& lastReport() const { return m_report; }
    // The History Lines text of the last poll, also of one that captured nothing (its start
    // time alone then).
    const std::string& lastHistory() const { return m_lastHistory; }

private:
    // Queues and journals the lines that `bytes` complete; a spool without room stops the poll.
    void captureOutput(std::string_view bytes);
    // Logs what the capture did not queue: pieces too long for a line, lines past the bound,
    // SSH standard error.
    void reportUnqueued(const CaptureStream& capture);
    // The end of every askRouter.
    bool endPoll(bool result);
    // The poll could not reach the router: `error` when given, else what the SSH log said.
    void reportUnreached(const std::string& error);
    // The router name the poll's lines give.
    std::string shownRouter() const;

    std::unique_ptr<AskAnswerRules> m_rules;
    std::string m_routerIp;
    std::string m_clearCommand;
    std::string m_history;
    PollHost& m_host;
    RouterChannel m_channel;
    PollJournal m_journal;
    CutPollResume m_resume;
    // The running poll's capture; none outside askRouter.
    std::unique_ptr<CaptureStream> m_capture;
    std::optional<CutPoll> m_cutPoll;
    // Bytes of SSH standard error in the running poll; whether the log has said so yet.
    std::uint64_t m_standardErrorBytes = 0;
    bool m_standardErrorLogged = false;

    PollReport m_report;
    std::string m_lastHistory;
    // Of the running poll: the output of the pair being played, whether a table heading or a row
    // came, and the SSH line of its connect.
    PairOutput m_pairOutput;
    bool m_tableSeen = false;
    std::string m_sshLine;
};
