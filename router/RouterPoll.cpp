#include "router/RouterPoll.h"

#include "platform/Clock.h"
#include "router/ClearCommand.h"
#include "router/RouterAddress.h"
#include "router/RouterConstants.h"
#include "router/StoredScript.h"
#include "spool/RowTally.h"

#include <algorithm>
#include <utility>

RouterPoll::RouterPoll(PollHost& host)
    : m_host(host), m_journal(host),
      m_resume(host, m_channel, m_journal, m_rules, m_routerIp, m_clearCommand) {
    // A refused host key must be found later: SSH lines go to the log file, not just the list.
    m_channel.setSshLog([this](const std::string& text) {
        m_sshLine = text;
        m_host.sendLog(text);
    });
    // Not captured (it is no part of the screen the script reads), but output without rows all
    // the same: it counts against the bound on such output.
    QObject::connect(&m_channel, &RouterChannel::standardErrorDrained, &m_channel,
                     [this](std::size_t bytes) {
                         m_standardErrorBytes += bytes;
                         if (m_capture)
                             m_capture->countNonRowBytes(bytes);
                     });
}

RouterPoll::~RouterPoll() = default;

void RouterPoll::loadRules(const std::string& storedScript) {
    m_rules = parseRules(prepareStoredScript(storedScript));
}

bool RouterPoll::sendAndWait(std::string command, std::string answer, std::string& out) {
    return m_channel.sendAndWait(command, answer, pagerPromptOf(m_rules.get()), &out);
}

void RouterPoll::closeRouterSocket() {
    m_channel.closeRouterSocket();
}

void RouterPoll::requestStop() {
    m_channel.requestStop();
}

void RouterPoll::captureOutput(std::string_view bytes) {
    m_pairOutput.add(bytes);
    std::vector<std::string> lines;
    m_capture->feed(bytes, lines);
    for (const std::string& line : lines)
        m_tableSeen = m_tableSeen || line.starts_with("Source") || queuedRowText(line, nullptr);
    // The lines are taken all the same; the router's table keeps the rest for the next poll.
    if (!lines.empty() && !m_journal.queue(lines))
        m_channel.requestStop();
}

void RouterPoll::reportUnqueued(const CaptureStream& capture) {
    if (const CaptureStream::LongPieces pieces = capture.longPieces(); pieces.count > 0) {
        std::string head = pieces.firstHead;
        // One line in the log file, whatever the router sent.
        std::replace_if(
            head.begin(), head.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
        m_host.sendLog("The router printed a line of " + std::to_string(pieces.firstLength) +
                       " bytes, too long for a table row; it was not queued" +
                       (pieces.count > 1
                            ? " (nor " + std::to_string(pieces.count - 1) + " more like it)"
                            : std::string()) +
                       ". It began: " + head);
    }
    if (m_standardErrorBytes > 0 && !m_standardErrorLogged) {
        m_standardErrorLogged = true;
        m_host.sendLog(shownAddress(parseRouterAddress(m_routerIp)) + " :SSH the router sent " +
                       std::to_string(m_standardErrorBytes) +
                       " bytes on standard error in one poll; they are read and dropped, never "
                       "captured (said once)");
    }
    if (const std::uint64_t dropped = capture.droppedLines(); dropped > 0)
        m_host.sendLog("The router printed more than " + std::to_string(NON_ROW_BYTES_PER_POLL) +
                       " bytes of lines that are no table rows in one poll; " +
                       std::to_string(dropped) + " more of them were not queued");
}

std::string RouterPoll::shownRouter() const {
    return shownAddress(parseRouterAddress(m_routerIp));
}

void RouterPoll::reportUnreached(const std::string& error) {
    m_report.outcome = PollOutcome::ConnectFailed;
    m_report.line = !error.empty()       ? error
                    : !m_sshLine.empty() ? m_sshLine
                                         : "No connection to " + shownRouter();
}

bool RouterPoll::endPoll(bool result) {
    m_journal.showQueueLength();
    m_channel.clearStop();
    return result;
}

bool RouterPoll::askRouter() {
    const std::time_t startTime = platform::Clock::current().now();
    m_report = {};
    m_sshLine.clear();
    m_lastHistory = CaptureStream(startTime).takeHistory();
    closeRouterSocket();
    if (m_channel.stopRequested()) {
        reportUnreached("The poll was stopped before it connected");
        m_report.stopped = true;
        return endPoll(false);
    }
    bool resumed = false;
    if (m_cutPoll) {
        switch (m_resume.run(m_cutPoll)) {
        case CutPollResume::Outcome::Done:
            resumed = m_resume.tookRows();
            break;
        case CutPollResume::Outcome::Unreachable:
            // Nothing has cleared the router's table: the resume comes first at the next poll
            // as well.
            reportUnreached(m_resume.connectError());
            return endPoll(false);
        case CutPollResume::Outcome::CutAgain:
        case CutPollResume::Outcome::Ended:
            // No clear either: the rest of the table is still the router's checkpoint.
            m_report = {PollOutcome::Cut,
                        "The resume of the cut poll" +
                            (m_cutPoll ? " of " + shownStamp(*m_cutPoll) : std::string()) +
                            " did not get to its end; the next poll goes on with it"};
            return endPoll(true);
        }
    }
    m_capture = std::make_unique<CaptureStream>(startTime);
    m_standardErrorBytes = 0;
    m_journal.begin(std::nullopt);

    std::string error;
    const bool reached = m_channel.connectRouter(m_routerIp, error);
    if (!error.empty())
        m_host.addLogLine(error);
    bool cutInTable = false;
    bool clearSent = false;
    m_tableSeen = false;
    // The first pair whose answer did not come, for the line that says so.
    std::optional<std::string> noAnswer;
    int pairsPlayed = 0;
    if (reached) {
        // m_rules is looked at afresh for every pair: the collector's shutdown may run inside a
        // wait. The router's output is captured as it arrives, whether or not the answer comes:
        // a table that went out has been cleared on the router, so the whole lines of a pair
        // that timed out or whose connection dropped are kept as well; only the cut last line
        // is not. Nor is a copy of the transcript made: the capture has every byte already.
        // Output cut before the clear went out (a script that shows the table first) leaves the
        // router's table as it was: the next poll shows it whole.
        m_channel.setCapture([this](std::string_view bytes) { captureOutput(bytes); });
        const std::optional<int> clearAt =
            firstClearPair(m_rules.get(), clearCommandOf(m_clearCommand));
        std::uint64_t fedAtClear = 0;
        for (int i = 0; m_rules && i < m_rules->pairCount; ++i) {
            if (clearAt && i == *clearAt)
                fedAtClear = m_capture->fedBytes();
            // A stopped poll's waits send nothing.
            clearSent = clearSent || (clearAt && i >= *clearAt && !m_channel.stopRequested());
            const std::string prompt = pagerPromptOf(m_rules.get());
            const std::string answer = *m_rules->answers[i];
            m_pairOutput.clear();
            pairsPlayed = i + 1;
            if (m_channel.sendAndWait(*m_rules->commands[i], answer, prompt, nullptr))
                continue;
            if (!noAnswer)
                noAnswer =
                    noAnswerLine(shownRouter(), i + 1, answer, !m_channel.link(), m_pairOutput);
            if ((!clearAt || (i >= *clearAt && m_capture->fedBytes() > fedAtClear)) &&
                m_capture->endsInTable(prompt))
                cutInTable = true;
        }
        m_channel.setCapture({});
    }

    const std::unique_ptr<CaptureStream> capture = std::move(m_capture);
    reportUnqueued(*capture);
    const bool captured = !capture->empty();
    m_lastHistory = capture->takeHistory();
    if (captured)
        m_history = m_lastHistory;
    const bool stopped = m_channel.stopRequested();
    std::string cutLine;
    if (m_journal.full()) {
        m_cutPoll = m_journal.leaveCut(std::nullopt);
        cutLine = spoolFullLine(m_cutPoll);
        m_host.sendLog(cutLine);
    } else if (stopped ? clearSent : cutInTable) {
        // The router has cleared the table: the rest is fetched by the next poll, before its
        // own clear.
        m_cutPoll = m_journal.leaveCut(std::nullopt);
        if (m_cutPoll) {
            cutLine = "The poll of " + shownStamp(*m_cutPoll) +
                      (stopped ? " was stopped" : " stopped in the middle of the router's table") +
                      " after " + std::to_string(m_cutPoll->journalled.rows) +
                      " rows; the next poll fetches the rest";
            m_host.sendLog(cutLine);
        }
    } else {
        m_journal.finish(std::nullopt);
    }

    if (!reached) {
        reportUnreached(error);
        m_report.stopped = stopped;
    } else if (m_cutPoll) {
        m_report = {PollOutcome::Cut, cutLine, stopped};
    } else if (stopped && (noAnswer || !m_rules || pairsPlayed < m_rules->pairCount)) {
        // Not the router's doing: nothing for the list.
        m_report = {PollOutcome::NoAnswer, "The poll was stopped before the end of its script",
                    true};
    } else if (noAnswer) {
        m_report = {PollOutcome::NoAnswer, *noAnswer};
        m_host.addLogLine(m_report.line);
    } else if (!m_tableSeen) {
        m_report = {PollOutcome::NoTable, noTableLine(shownRouter(), pairsPlayed, m_pairOutput)};
        m_host.addLogLine(m_report.line);
    } else {
        m_report.outcome = resumed ? PollOutcome::Resumed : PollOutcome::Ok;
    }
    return endPoll(reached);
}
