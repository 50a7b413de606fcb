#pragma once
// The collector's side of a poll, as far as a capture needs one, and its pending queue: it counts
// the lines and table rows journalled (keeping none, so that a peak memory is the poll's own),
// logs to the standard error, and has the collector's one-second tick.

#include "router/PollHost.h"
#include "router/RouterPoll.h"

#include <QObject>
#include <QTimer>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class BenchPollHost : public QObject, public PollHost, public PollQueue {
public:
    BenchPollHost() : poll(*this) { m_tick.start(1000); }
    BenchPollHost(const BenchPollHost&) = delete;
    BenchPollHost& operator=(const BenchPollHost&) = delete;

    PollQueue& pendingQueue() override { return *this; }
    void addLogLine(const std::string& text) override {
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    void showReadLines(int) override {}
    bool queueLines(const std::vector<std::string>& lines) override {
        journalled += lines.size();
        for (const std::string& line : lines)
            rows += line.rfind("{ts '", 0) == 0;
        return true;
    }
    void sendLog(const std::string& text) override { addLogLine(text); }
    void beginPoll(const std::optional<CutPoll>&) override {}
    void finishPoll(bool, const std::optional<RowTally>&) override {}
    std::optional<CutPoll> leavePollCut(bool, const std::optional<RowTally>&) override {
        return std::nullopt;
    }
    std::size_t pendingCount() const override { return journalled; }
    // No cut poll is ever resumed here.
    std::string spoolDirectory() const override { return "."; }

    RouterPoll poll;
    std::size_t journalled = 0; // lines
    std::size_t rows = 0;       // of them, table rows

private:
    QTimer m_tick;
};

} // namespace bench
