#pragma once
// The poll side of the main window: the parsed script, the router connection, the answer wait
// and the poll cycle that queues what the router printed. The window derives from this class,
// passes itself as the host and forwards WM_SOCKETDATA / WM_SOCKETCLOSED to handlePollMessage.

#include "platform/Notifications.h"
#include "router/AskAnswerRules.h"
#include "router/CMySocket.h"
#include "router/CaptureStream.h"
#include "router/CutPoll.h"
#include "router/PollHost.h"

#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

    // Sends `command` and waits until the router's output contains `answer` (true, `out` = all
    // received since the send), answering each pager prompt once, or until the time-out (16 s
    // without output since the send) or a quit request (false, `out` empty). False at once
    // without a connection.
    bool sendAndWait(std::string command, std::string answer, std::string& out);

    // Shuts down, closes and destroys the connection, if any.
    void closeRouterSocket();

    void onSocketData();
    void onSocketClosed();
    // WM_SOCKETDATA and WM_SOCKETCLOSED; true when `m` was one of them.
    bool handlePollMessage(platform::WindowMessage& m);

    std::unique_ptr<AskAnswerRules> m_rules;
    std::string m_routerIp;
    // The script's command that clears the router's table (compared without surrounding white
    // space); empty when none may be left out, so that no cut poll is resumed.
    std::string m_clearCommand;
    std::string m_history;
    // What the router sent since the current wait began.
    std::string m_transcript;
    std::unique_ptr<CMySocket> m_socket;

private:
    bool connectRouter();
    // The script's pager prompt, or the usual one when it names none.
    std::string pagerPrompt() const;
    // m_clearCommand as the script's commands are compared: escapes translated, trimmed.
    std::string clearCommand() const;
    // The pair's command is `clear`; the first pair whose command is the clear command.
    bool isClearPair(int pair, const std::string& clear) const;
    std::optional<int> firstClearPair() const;
    // Why a cut poll of a script that shows the table before clearing it is not resumed.
    std::string showsTableFirst() const;
    // sendAndWait, with the transcript copied into `out` only when one is given.
    bool waitForAnswer(std::string command, std::string answer, std::string* out);
    // Queues and journals the lines that `bytes` complete (in a resume: keeps their rows).
    void captureOutput(std::string_view bytes);
    enum class Resume {
        Done,        // the poll goes on to its own clear
        Unreachable, // the cut poll waits for the next poll
        CutAgain,    // the resume got further and was cut too: the next poll goes on with it
    };
    // The resume of m_cutPoll.
    Resume resumeCutPoll();
    // Queues and journals the rows of the table a resume showed that the cut poll lacks, and
    // logs what was taken. `cutAgain`: the resume's own output stopped in the middle of the
    // table. When it got rows the cut poll lacked, or too few rows to tell which are new, it is
    // left cut in its turn (m_cutPoll) and true is returned.
    bool takeResumedRows(const CutPoll& cut, std::vector<std::string>& shownRows, bool whole,
                         bool cutAgain);
    // Queues and journals `lines` under the lock.
    void queueLines(std::vector<std::string>& lines);
    // The Read Lines field from the queue's length.
    void showQueueLength();

    PollHost& m_host;
    // The running poll's capture; none outside askRouter.
    std::unique_ptr<CaptureStream> m_capture;
    bool m_waiting = false;         // a sendAndWait runs
    std::time_t m_lastOutputAt = 0; // of the running wait: its send or the latest output
    bool m_journalled = false;      // the running poll has journalled lines
    std::optional<CutPoll> m_cutPoll;
    std::vector<std::string>* m_resumeRows = nullptr; // rows shown while a resume runs
    bool m_quitSeen = false;                          // a wait ended by a quit request
    int m_resumesCut = 0; // resumes in a row that were cut off in their turn
};
