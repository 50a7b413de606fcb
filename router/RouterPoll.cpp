#include "router/RouterPoll.h"

#include "platform/Clock.h"
#include "platform/EventPump.h"
#include "router/CaptureStream.h"
#include "router/RouterAddress.h"
#include "router/RouterConstants.h"
#include "router/StoredScript.h"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// Where the next search for `needle` must start so that an occurrence split across two chunks
// is still found, without scanning again what has been searched already.
std::size_t resumeFrom(std::size_t searchedUpTo, std::size_t needleLength) {
    return searchedUpTo >= needleLength ? searchedUpTo - needleLength + 1 : 0;
}

// The cut poll's moment as the log shows it: the stamp's date and time.
std::string shownStamp(const CutPoll& cut) {
    return cut.stamp.size() > 7 ? cut.stamp.substr(5, cut.stamp.size() - 7)
                                : std::string("an unknown time");
}

std::string trimmedCommand(std::string_view command) {
    constexpr std::string_view white = " \t\r\n\v\f";
    const std::size_t begin = command.find_first_not_of(white);
    if (begin == std::string_view::npos)
        return {};
    return std::string(command.substr(begin, command.find_last_not_of(white) - begin + 1));
}

} // namespace

RouterPoll::RouterPoll(PollHost& host) : m_host(host) {}

RouterPoll::~RouterPoll() = default;

void RouterPoll::loadRules(const std::string& storedScript) {
    m_rules = parseRules(prepareStoredScript(storedScript));
}

void RouterPoll::onSocketData() {
    if (!m_socket)
        return;
    m_transcript += m_socket->m_receivedText;
    if (m_waiting) {
        m_lastOutputAt = platform::Clock::current().now();
        if (m_capture)
            captureOutput(m_socket->m_receivedText);
    }
    m_socket->m_receivedText.clear();
}

void RouterPoll::captureOutput(std::string_view bytes) {
    std::vector<std::string> lines;
    m_capture->feed(bytes, lines);
    if (m_resumeRows) {
        // Nothing of a resume is queued before the whole table has been compared.
        for (std::string& line : lines)
            if (queuedRowText(line, nullptr))
                m_resumeRows->push_back(std::move(line));
        return;
    }
    if (!lines.empty())
        queueLines(lines);
}

void RouterPoll::queueLines(std::vector<std::string>& lines) {
    // Journalled and queued under the same hold of the lock, so nobody sees one without the
    // other. A kill from here on loses none of these lines: what the router has cleared and the
    // program has read is on disk before the next read.
    platform::PendingQueue& queue = m_host.pendingQueue();
    std::lock_guard lock(queue.m_queueMutex);
    m_host.journalCapturedLines(lines);
    for (std::string& line : lines)
        queue.m_pendingLines.push_back(std::move(line));
    m_journalled = true;
}

void RouterPoll::onSocketClosed() {
    m_socket.reset();
}

bool RouterPoll::handlePollMessage(platform::WindowMessage& m) {
    switch (m.message()) {
    case platform::WM_SOCKETDATA:
        onSocketData();
        return true;
    case platform::WM_SOCKETCLOSED:
        onSocketClosed();
        return true;
    default:
        return false;
    }
}

void RouterPoll::closeRouterSocket() {
    if (!m_socket)
        return;
    m_socket->shutdownBoth();
    m_socket->close();
    m_socket.reset();
}

std::string RouterPoll::pagerPrompt() const {
    return m_rules && m_rules->morePrompt ? *m_rules->morePrompt : std::string(DEFAULT_MORE_PROMPT);
}

bool RouterPoll::sendAndWait(std::string command, std::string answer, std::string& out) {
    return waitForAnswer(std::move(command), std::move(answer), &out);
}

bool RouterPoll::waitForAnswer(std::string command, std::string answer, std::string* out) {
    if (out)
        out->clear();
    m_transcript.clear();
    if (!m_socket)
        return false;
    // Output counts for the capture only while a wait runs: a banner that came in before the
    // first command is dropped with the transcript, as is anything after the last answer.
    m_waiting = true;
    const auto endWait = [this](bool result) {
        m_waiting = false;
        return result;
    };
    // A send the kernel cannot take at once pumps events; its outcome does not matter, the wait
    // ends by the answer or the time-out either way.
    m_socket->sendAll(command, ANSWER_TIMEOUT_SECONDS);
    // The time-out counts from the command or from the router's latest output, whichever came
    // later: a big table printed slowly must not be cut off while it is still coming (the router
    // has cleared it), yet a router that falls silent ends the wait as before.
    const std::time_t sentAt = platform::Clock::current().now();
    m_lastOutputAt = sentAt;

    const std::string prompt = pagerPrompt();
    // Both searches go on from where the last one stopped: the transcript only grows during a
    // wait, and searching it whole on every pass would make a long capture quadratic.
    std::size_t answerFrom = 0;
    std::size_t pagerFrom = 0;

    const auto answered = [&] {
        const bool found = m_transcript.find(answer, answerFrom) != std::string::npos;
        answerFrom = resumeFrom(m_transcript.size(), answer.size());
        return found;
    };
    // One space for each new occurrence of the prompt; a prompt seen once is never answered
    // again.
    const auto answerPager = [&] {
        if (prompt.empty())
            return;
        for (std::size_t hit; (hit = m_transcript.find(prompt, pagerFrom)) != std::string::npos;) {
            pagerFrom = hit + prompt.size();
            if (m_socket)
                m_socket->sendAll(" ", ANSWER_TIMEOUT_SECONDS);
        }
        pagerFrom = std::max(pagerFrom, resumeFrom(m_transcript.size(), prompt.size()));
    };

    for (;;) {
        // Router output that came in with the tick that ends the wait still counts: the answer
        // is looked for first.
        if (answered()) {
            if (out)
                *out = m_transcript;
            return endWait(true);
        }
        const std::time_t now = platform::Clock::current().now();
        if (now - m_lastOutputAt >= ANSWER_TIMEOUT_SECONDS || now - sentAt >= LONGEST_WAIT_SECONDS)
            return endWait(false);
        answerPager();
        // In a poll the capture holds every byte already: what both searches have passed is
        // dropped, so that a big table is not kept twice while it comes in.
        if (m_capture) {
            const std::size_t passed =
                prompt.empty() ? answerFrom : std::min(answerFrom, pagerFrom);
            m_transcript.erase(0, passed);
            answerFrom -= passed;
            pagerFrom -= std::min(pagerFrom, passed);
        }
        // Blocks until the next event: router output, the window's one-second tick, anything.
        if (!platform::pumpEvents()) {
            m_quitSeen = true;
            return endWait(false);
        }
    }
}

bool RouterPoll::connectRouter() {
    const RouterAddress address = parseRouterAddress(m_routerIp);
    if (!m_socket->create()) {
        m_host.addLogLine(m_routerIp + " :Error Create Socket");
        return false;
    }
    bool connected = address.port && m_socket->connectTo(address.host, *address.port);
    // The socket may be destroyed by a handler while the connect pumps events.
    connected = connected && m_socket->waitForConnected(ANSWER_TIMEOUT_SECONDS) && m_socket;
    if (!connected)
        m_host.addLogLine(m_routerIp + " :Error Connect Socket Port " + address.portText);
    return connected;
}

std::string RouterPoll::clearCommand() const {
    // Written as in the script or without its Enter: "\r" is taken as the script takes it.
    return trimmedCommand(translateEscapes(m_clearCommand));
}

bool RouterPoll::isClearPair(int pair, const std::string& clear) const {
    return !clear.empty() && m_rules && pair < m_rules->pairCount &&
           trimmedCommand(*m_rules->commands[pair]) == clear;
}

std::optional<int> RouterPoll::firstClearPair() const {
    const std::string clear = clearCommand();
    for (int i = 0; m_rules && i < m_rules->pairCount; ++i)
        if (isClearPair(i, clear))
            return i;
    return std::nullopt;
}

std::string RouterPoll::showsTableFirst() const {
    return "the script shows its table before the clear command \"" + m_clearCommand + "\"";
}

RouterPoll::Resume RouterPoll::resumeCutPoll() {
    const CutPoll cut = *m_cutPoll;
    const std::string clear = clearCommand();
    const std::optional<int> clearAt = firstClearPair();
    std::vector<int> pairs;
    bool afterClear = false; // a command follows the clear: the table is shown after it
    for (int i = 0; m_rules && i < m_rules->pairCount; ++i) {
        if (isClearPair(i, clear))
            continue;
        pairs.push_back(i);
        afterClear = afterClear || (clearAt && i > *clearAt);
    }
    const auto giveUp = [&](const std::string& why) {
        m_cutPoll.reset();
        m_host.sendLog("The poll of " + shownStamp(cut) + " was cut off; " +
                       std::to_string(cut.journalled.rows) +
                       " rows of it were kept, the rest cannot be fetched again: " + why);
    };
    if (!afterClear) {
        giveUp(clear.empty() ? std::string("the clear command is not set")
               : !clearAt
                   ? "no command of the script is the clear command \"" + m_clearCommand + "\""
                   : showsTableFirst());
        return Resume::Done;
    }

    m_socket = std::make_unique<CMySocket>();
    m_socket->m_ownerWindow = m_host.pollWindow();
    if (!connectRouter())
        return Resume::Unreachable; // the failed socket stays until the next poll, as a poll's
    m_cutPoll.reset();
    std::vector<std::string> shownRows;
    m_capture = std::make_unique<CaptureStream>(
        platform::Clock::current().now(),
        cut.stamp.empty() ? std::nullopt : std::optional<std::string>(cut.stamp));
    m_resumeRows = &shownRows;
    bool whole = true;
    bool cutAgain = false;
    bool rowsBeforeClear = false;
    m_quitSeen = false;
    for (const int i : pairs) {
        if (!m_rules || i >= m_rules->pairCount)
            continue;
        const std::size_t shownBefore = shownRows.size();
        if (!waitForAnswer(*m_rules->commands[i], *m_rules->answers[i], nullptr)) {
            whole = false;
            cutAgain = cutAgain || m_capture->endsInTable(pagerPrompt());
        }
        rowsBeforeClear = rowsBeforeClear || (i < *clearAt && shownRows.size() > shownBefore);
    }
    m_resumeRows = nullptr;
    m_capture.reset();
    closeRouterSocket();
    // A shutdown in the middle: the record still names the cut poll, the next start resumes it.
    if (m_quitSeen)
        return Resume::Done;
    if (rowsBeforeClear) {
        // What it shows is the table the clear has not reached yet, not the one it cleared.
        giveUp(showsTableFirst());
        return Resume::Done;
    }
    return takeResumedRows(cut, shownRows, whole, cutAgain) ? Resume::CutAgain : Resume::Done;
}

bool RouterPoll::takeResumedRows(const CutPoll& cut, std::vector<std::string>& shownRows,
                                 bool whole, bool cutAgain) {
    RowTally table;
    ResumeJudgement judgement;
    {
        std::vector<std::string_view> texts;
        texts.reserve(shownRows.size());
        for (const std::string& row : shownRows) {
            texts.push_back(*queuedRowText(row, nullptr));
            table.add(texts.back());
        }
        judgement = judgeResume(cut, texts);
    }
    const std::size_t shownCount = shownRows.size();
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
        m_cutPoll = cut; // the record still names it
        m_host.sendLog("Resumed the poll of " + shownStamp(cut) +
                       ", which was cut off: its table stopped in the middle again after " +
                       std::to_string(shownCount) +
                       " rows, too few to tell which rows are new; the next poll looks again");
        return true;
    }
    const std::size_t from = std::min(judgement.from, shownCount);
    shownRows.erase(shownRows.begin(), shownRows.begin() + static_cast<std::ptrdiff_t>(from));
    m_host.beginJournal(cut);
    m_journalled = false;
    if (!shownRows.empty())
        queueLines(shownRows);
    // Cut again, it is resumed again while it gets further: the router keeps the rest until its
    // next clear. One that got nothing new would only be cut at the same place once more.
    const bool further = cutAgain && shownCount > from;
    const bool leftCut = further && m_resumesCut < MOST_RESUMES_CUT_IN_A_ROW;
    m_resumesCut = leftCut ? m_resumesCut + 1 : 0;
    if (leftCut)
        m_cutPoll = m_host.leaveJournalCut(m_journalled, table);
    else
        m_host.finishJournal(m_journalled, table);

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
    if (leftCut && m_cutPoll)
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
    return leftCut && m_cutPoll;
}

bool RouterPoll::askRouter() {
    closeRouterSocket();
    if (m_cutPoll) {
        switch (resumeCutPoll()) {
        case Resume::Done:
            break;
        case Resume::Unreachable:
            // Nothing has cleared the router's table: the resume comes first at the next poll
            // as well.
            showQueueLength();
            return false;
        case Resume::CutAgain:
            // No clear either: the rest of the table is still the router's checkpoint.
            showQueueLength();
            return true;
        }
    }
    m_socket = std::make_unique<CMySocket>();
    m_socket->m_ownerWindow = m_host.pollWindow();
    m_capture = std::make_unique<CaptureStream>(platform::Clock::current().now());
    m_journalled = false;
    m_host.beginJournal(std::nullopt);

    const bool reached = connectRouter();
    bool cutInTable = false;
    if (reached) {
        // m_rules is looked at afresh for every pair: the window's shutdown may run inside a
        // wait. The router's output is captured as it arrives, whether or not the answer comes:
        // a table that went out has been cleared on the router, so the whole lines of a pair
        // that timed out or whose connection dropped are kept as well; only the cut last line
        // is not. Nor is a copy of the transcript made: the capture has every byte already.
        // Output cut before the clear went out (a script that shows the table first) leaves the
        // router's table as it was: the next poll shows it whole.
        const std::optional<int> clearAt = firstClearPair();
        std::uint64_t fedAtClear = 0;
        for (int i = 0; m_rules && i < m_rules->pairCount; ++i) {
            if (clearAt && i == *clearAt)
                fedAtClear = m_capture->fedBytes();
            if (!waitForAnswer(*m_rules->commands[i], *m_rules->answers[i], nullptr) &&
                (!clearAt || (i >= *clearAt && m_capture->fedBytes() > fedAtClear)) &&
                m_capture->endsInTable(pagerPrompt()))
                cutInTable = true;
        }
    }

    const std::unique_ptr<CaptureStream> capture = std::move(m_capture);
    if (!capture->empty())
        m_history = capture->takeHistory();
    if (cutInTable) {
        // The router has cleared the table: the rest is fetched by the next poll, before its
        // own clear.
        m_cutPoll = m_host.leaveJournalCut(m_journalled, std::nullopt);
        if (m_cutPoll)
            m_host.sendLog("The poll of " + shownStamp(*m_cutPoll) +
                           " stopped in the middle of "
                           "the router's table after " +
                           std::to_string(m_cutPoll->journalled.rows) +
                           " rows; the next poll fetches the rest");
    } else {
        m_host.finishJournal(m_journalled, std::nullopt);
    }
    showQueueLength();
    return reached;
}

void RouterPoll::showQueueLength() {
    platform::PendingQueue& queue = m_host.pendingQueue();
    int count = 0;
    {
        std::lock_guard lock(queue.m_queueMutex);
        count = static_cast<int>(queue.m_pendingLines.size());
    }
    m_host.showReadLines(count);
}
