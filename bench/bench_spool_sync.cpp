// What syncing costs each poll: one 5,000-row poll through PendingSpool as the poll cycle drives it
// (the poll record begun and synced, the append, the spool file synced, the record finished),
// against the same append without any of it (platform::appendLines, sync=false), on the disk of
// the build directory. Each write goes to a
// fresh file, as after a loader has taken the previous one; the two kinds alternate.

#include "BenchReport.h"
#include "BenchSystem.h"

#include "platform/PendingQueue.h"
#include "spool/LineFile.h"
#include "spool/PendingSpool.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr std::size_t POLL_LINES = 5000;
constexpr int ROUNDS = 15;

using SteadyClock = std::chrono::steady_clock;

double millisecondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

std::vector<std::string> pollLines() {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < POLL_LINES; ++i) {
        const int n = static_cast<int>(i);
        lines.push_back("{ts '2009-03-02 10:15:30'} 10.1." + std::to_string(n / 250) + "." +
                        std::to_string(n % 250) + "   172.16." + std::to_string(n % 13) + "." +
                        std::to_string(n % 211) + "   " + std::to_string(1 + n % 400) + "   " +
                        std::to_string(40 + n * 37 % 900000));
    }
    return lines;
}

double synced(const std::string& dir, const std::vector<std::string>& lines) {
    platform::PendingQueue queue;
    PendingSpool spool(dir, dir + "SQLRouterList.saved.txt",
                       [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    std::filesystem::remove(spool.sharedPath());
    std::lock_guard lock(queue.m_queueMutex);
    const auto start = SteadyClock::now();
    spool.beginPoll();
    const bool ok = spool.spoolCapturedLines(queue, lines, false) && spool.syncSharedSpool();
    spool.finishPoll();
    const double ms = millisecondsSince(start);
    if (!ok)
        throw std::runtime_error("spoolCapturedLines failed");
    return ms;
}

double notSynced(const std::string& dir, const std::vector<std::string>& lines) {
    const std::string path = dir + "SQLRouterList.txt";
    std::filesystem::remove(path);
    // The copy into a queue is part of the spool's work too (its unspooled lines).
    const auto start = SteadyClock::now();
    std::deque<std::string> pending(lines.begin(), lines.end());
    std::string torn;
    const bool ok = platform::appendLines(path, pending, false, &torn);
    const double ms = millisecondsSince(start);
    if (!ok)
        throw std::runtime_error("appendLines failed");
    return ms;
}

} // namespace

int main() {
    try {
        bench::ScratchDir dir(bench::selfDirectory(), "spool");
        const std::vector<std::string> lines = pollLines();
        std::vector<double> withSync, withoutSync;
        for (int round = 0; round < ROUNDS; ++round) {
            if (round % 2) {
                withSync.push_back(synced(dir.directory(), lines));
                withoutSync.push_back(notSynced(dir.directory(), lines));
            } else {
                withoutSync.push_back(notSynced(dir.directory(), lines));
                withSync.push_back(synced(dir.directory(), lines));
            }
        }
        const double a = bench::median(withSync);
        const double b = bench::median(withoutSync);
        std::printf("spool one %zu-line poll in %s, median of %d: synced %.3f ms, not synced "
                    "%.3f ms\n",
                    POLL_LINES, dir.path().parent_path().c_str(), ROUNDS, a, b);
        bench::printResult("spool a 5,000-row poll, with fsync", a, "ms",
                           "the same append without fsync", b, "-");
        bench::printResult("cost of fsync per 5,000-row poll", a - b, "ms", "-");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_spool_sync: %s\n", e.what());
        return 1;
    }
}
