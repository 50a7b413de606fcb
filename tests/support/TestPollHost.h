#pragma once
// A stand-in for the collector around RouterPoll, and for its pending queue: it records what the
// poll shows, logs and journals, and counts the channel's socket events. Like the collector it
// has a one-second tick, so that a wait never sleeps for ever. Header only: router tests link
// the router library, the support library does not.

#include "platform/Clock.h"
#include "router/PollHost.h"
#include "router/RouterPoll.h"
#include "tests/support/TempDir.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TestPollHost : public QObject, public PollHost, public PollQueue {
public:
    TestPollHost() : poll(*this) {
        m_tick.start(1000);
        QObject::connect(&poll.channel(), &RouterChannel::dataTaken, this,
                         [this](std::size_t bytes) {
                             ++dataMessages;
                             dataChunks.push_back(bytes);
                             if (afterData)
                                 afterData();
                         });
        QObject::connect(&poll.channel(), &RouterChannel::socketClosed, this,
                         [this] { ++closedMessages; });
    }

    PollQueue& pendingQueue() override { return *this; }
    void addLogLine(const std::string& text) override { logLines.push_back(text); }
    void showReadLines(int count) override { readLines.push_back(count); }
    // Every batch is taken; once spoolRoom lines have been, the spool has no room.
    bool queueLines(const std::vector<std::string>& lines) override {
        journalled.push_back(lines);
        journalledLines += lines.size();
        queueLength += lines.size();
        return journalledLines < spoolRoom;
    }
    std::size_t pendingCount() const override { return queueLength; }
    // Every line journalled so far, in order.
    std::vector<std::string> journalledText() const {
        std::vector<std::string> all;
        for (const auto& batch : journalled)
            all.insert(all.end(), batch.begin(), batch.end());
        return all;
    }
    void sendLog(const std::string& text) override { sentLogs.push_back(text); }
    void beginPoll(const std::optional<CutPoll>& resumed) override {
        resumedPolls.push_back(resumed);
        journalledAtBegin = journalled.size();
    }
    void finishPoll(bool wrote, const std::optional<RowTally>& table) override {
        if (wrote)
            ++journalsFinished;
        finishedTables.push_back(table);
    }
    // Like the queue's record: the rows journalled since the poll began, under that poll's stamp
    // (the first row's).
    std::optional<CutPoll> leavePollCut(bool wrote, const std::optional<RowTally>& table) override {
        if (wrote)
            ++journalsFinished;
        ++cutPolls;
        CutPoll cut;
        if (resumedPolls.back())
            cut = *resumedPolls.back();
        if (table)
            cut.lastTable = table;
        for (std::size_t i = journalledAtBegin; i < journalled.size(); ++i)
            for (const std::string& line : journalled[i]) {
                std::string_view stamp;
                if (const auto text = queuedRowText(line, &stamp)) {
                    if (cut.stamp.empty())
                        cut.stamp = stamp;
                    cut.journalled.add(*text);
                }
            }
        return cut;
    }

    std::string spoolDirectory() const override { return spoolFolder.path().string(); }

    // Opens the channel's link to 127.0.0.1:port as the poll cycle would.
    bool connectSocket(std::uint16_t port) {
        std::string error;
        return poll.channel().connectRouter("127.0.0.1:" + std::to_string(port), error);
    }

    TempDir spoolFolder; // before the poll, which may use it until its end
    RouterPoll poll;
    // The queue's length: lines queued since the last hand-over to a loader.
    std::size_t queueLength = 0;
    std::vector<std::string> logLines;
    std::vector<int> readLines;
    std::vector<std::vector<std::string>> journalled;
    std::size_t journalledLines = 0;
    std::size_t spoolRoom = std::numeric_limits<std::size_t>::max();
    int journalsFinished = 0; // polls that journalled lines and had them synced
    std::vector<std::string> sentLogs;
    std::vector<std::optional<CutPoll>> resumedPolls; // one for each poll begun
    std::vector<std::optional<RowTally>> finishedTables;
    int cutPolls = 0; // polls that ended in the middle of the table
    std::size_t journalledAtBegin = 0;
    // Bytes each read of the router's output brought.
    std::vector<std::size_t> dataChunks;
    int dataMessages = 0;
    int closedMessages = 0;
    // Runs after each read has been handled.
    std::function<void()> afterData;

private:
    QTimer m_tick;
};

// Installs a manual clock that a fast timer moves on by one second per tick, so that the
// 16-second waits pass in a fraction of a second. The clock starts at a fixed, known time.
class FastClock {
public:
    explicit FastClock(int tickMillis = 5, std::time_t start = 1'236'000'000) : m_clock(start) {
        platform::Clock::install(&m_clock);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_clock.advance(1);
            ++m_ticks;
            if (m_onTick)
                m_onTick(m_ticks);
        });
        m_timer.start(tickMillis);
    }
    ~FastClock() { platform::Clock::install(nullptr); }
    FastClock(const FastClock&) = delete;
    FastClock& operator=(const FastClock&) = delete;

    platform::ManualClock& clock() { return m_clock; }
    void stop() { m_timer.stop(); }
    // Runs after each tick with the number of ticks since the start: for a step of the wall
    // clock in the middle of a wait, or a stop for a wait that should have ended by then.
    void onTick(std::function<void(long tick)> action) { m_onTick = std::move(action); }
    long ticks() const { return m_ticks; }

private:
    platform::ManualClock m_clock;
    QTimer m_timer;
    long m_ticks = 0;
    std::function<void(long)> m_onTick;
};

// Whole seconds of monotonic time, for messages that read well.
inline long wholeSeconds(platform::MonotonicClock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

} // namespace testsupport
