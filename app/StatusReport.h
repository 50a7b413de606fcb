#pragma once
// The status of one instance for monitoring: written after every poll and every load, and every
// HEARTBEAT_SECONDS whatever happens, as a file in the Prometheus text exposition format
// (node_exporter's textfile collector reads it as it is), and read back by `tolvar --status`.

#include "router/PollOutcome.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

struct InstancePlace;

// The status is written at least this often while Tolvar runs, poll or no poll.
inline constexpr int HEARTBEAT_SECONDS = 30;

// The last poll that was not healthy, and the line that said why.
struct PollProblem {
    std::time_t pollStart = 0;
    PollOutcome outcome = PollOutcome::NoAnswer;
    std::string line;
};

struct StatusSnapshot {
    std::string instance; // the instance name, "default" without one
    bool up = false;
    std::time_t heartbeat = 0;     // when the file was written
    std::time_t lastPollStart = 0; // 0: no poll yet
    std::time_t lastPollEnd = 0;
    std::optional<PollOutcome> lastPollOutcome; // none before the first poll
    std::optional<PollProblem> lastProblem;     // since start
    // The latest write of the status that failed, since start (0: none).
    std::time_t lastWriteFailure = 0;
    std::uint64_t lastPollRows = 0;
    std::uint64_t rowsInserted = 0;   // since start
    std::uint64_t linesWaiting = 0;   // in the spool files
    std::time_t oldestWaitingRow = 0; // its stamp; 0 when none waits
    std::uint64_t rowsSetAside = 0;   // since start
    int loaderThreads = 0;
    std::int32_t pollInterval = 0; // seconds
};

std::string prometheusText(const StatusSnapshot& status);
// Back from the text; nullopt when it is not a status of ours.
std::optional<StatusSnapshot> parseStatus(const std::string& text);

// Replaces the file at `path` at once (a reader sees the old status or the new one, whole).
// False when it cannot, with the reason in `why`; a link or anything else not ours at `path` is
// never replaced.
bool writeStatusFile(const std::filesystem::path& path, const std::string& text,
                     std::string* why = nullptr);

// Reads the status file at `path` (a file of ours, at most 1 MiB of it); none when it is missing
// or no status of ours.
std::optional<StatusSnapshot> readStatusFile(const std::filesystem::path& path);

// Where an instance keeps its status: Global/StatusFile of the settings store in use when set,
// else tolvar.prom in its state folder.
std::filesystem::path statusPath(const InstancePlace& place);
