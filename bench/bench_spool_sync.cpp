// What syncing costs each poll: one 5,000-row poll through PendingSpool as the poll cycle drives it
// (the poll record begun and synced, the append, the spool file synced, the record finished),
// against the same append without any of it (platform::appendLines, sync=false), on the disk of
// the build directory. Each write goes to a
// fresh file, as after a loader has taken the previous one; the two kinds alternate.
//
// And what the sync at a poll's end waits for after a long poll (a router printing without end):
// a 512 MiB poll appended in 5,000-row batches, unsynced as the poll cycle appends, against a
// poll of just under PendingSpool::SYNC_EVERY, the most that poll's end should have to write.

#include "BenchReport.h"
#include "BenchStatistics.h"
#include "BenchSystem.h"

#include "spool/LineFile.h"
#include "spool/PendingSpool.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t POLL_LINES = 5000;
constexpr int ROUNDS = 15;
constexpr int LONG_ROUNDS = 5;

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
    PendingSpool spool(dir, dir + "SQLRouterList.saved.txt",
                       [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    std::filesystem::remove(spool.sharedPath());
    const auto start = SteadyClock::now();
    spool.beginPoll();
    const bool ok = spool.spoolCapturedLines(lines, false) && spool.syncSharedSpool();
    spool.finishPoll();
    const double ms = millisecondsSince(start);
    if (!ok)
        throw std::runtime_error("spoolCapturedLines failed");
    return ms;
}

// Milliseconds of the sync at the end of a poll of `bytes` bytes of `lines` batches.
double endSyncAfter(const std::string& dir, const std::vector<std::string>& lines,
                    std::uint64_t bytes) {
    PendingSpool spool(dir, dir + "SQLRouterList.saved.txt",
                       [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); });
    std::filesystem::remove(spool.sharedPath());
    std::uint64_t batchBytes = 0;
    for (const std::string& line : lines)
        batchBytes += line.size() + 2;
    spool.beginPoll();
    for (std::uint64_t written = 0; written + batchBytes <= bytes; written += batchBytes)
        if (!spool.spoolCapturedLines(lines, false))
            throw std::runtime_error("spoolCapturedLines failed");
    const auto start = SteadyClock::now();
    const bool ok = spool.syncSharedSpool();
    const double ms = millisecondsSince(start);
    spool.finishPoll();
    if (!ok)
        throw std::runtime_error("syncSharedSpool failed");
    std::filesystem::remove(spool.sharedPath());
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

        constexpr std::uint64_t LONG_POLL = 512ull * 1024 * 1024;
        constexpr std::uint64_t SHORT_POLL = PendingSpool::SYNC_EVERY - 1024 * 1024;
        std::vector<double> longEnd, shortEnd;
        for (int round = 0; round < LONG_ROUNDS; ++round) {
            shortEnd.push_back(endSyncAfter(dir.directory(), lines, SHORT_POLL));
            longEnd.push_back(endSyncAfter(dir.directory(), lines, LONG_POLL));
        }
        const double longMs = bench::median(longEnd);
        const double shortMs = bench::median(shortEnd);
        std::printf("sync at a poll's end, median of %d: after 512 MiB %.1f ms, after %.0f MiB "
                    "%.1f ms\n",
                    LONG_ROUNDS, longMs, static_cast<double>(SHORT_POLL) / 1048576.0, shortMs);
        bench::printResult("sync at the end of a 512 MiB poll", longMs, "ms",
                           "the same at the end of a 31 MiB poll", shortMs, "ratio <= 3");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_spool_sync: %s\n", e.what());
        return 1;
    }
}
