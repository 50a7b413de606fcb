#pragma once
// The status of one instance for monitoring: written after every poll and every load as a file in
// the Prometheus text exposition format (node_exporter's textfile collector reads it as it is),
// and read back by `tolvar --status` for a person or a cron job.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

struct InstancePlace;

struct StatusSnapshot {
    std::string instance; // the instance name, "default" without one
    bool up = false;
    std::time_t lastPollStart = 0; // 0: no poll yet
    std::time_t lastPollEnd = 0;
    // ok, connect_failed, cut, resumed; empty before the first poll
    std::string lastPollOutcome;
    std::uint64_t lastPollRows = 0;
    std::uint64_t rowsInserted = 0;   // since start
    std::uint64_t linesWaiting = 0;   // in the spool files
    std::time_t oldestWaitingRow = 0; // its stamp; 0 when none waits
    std::uint64_t rowsSetAside = 0;   // since start
    int loaderThreads = 0;
    std::int32_t pollInterval = 0; // seconds
};

inline constexpr const char* POLL_OUTCOMES[] = {"ok", "connect_failed", "cut", "resumed"};

std::string prometheusText(const StatusSnapshot& status);
// Back from the text; nullopt when it is not a status of ours.
std::optional<StatusSnapshot> parseStatus(const std::string& text);

// Replaces the file at `path` at once (a reader sees the old status or the new one, whole).
// False when it cannot; a link or anything else not ours at `path` is never replaced.
bool writeStatusFile(const std::filesystem::path& path, const std::string& text);

// Where an instance keeps its status: Global/StatusFile when set, else tolvar.prom in its state
// folder.
std::filesystem::path statusPath(const InstancePlace& place);

// `tolvar --status`: prints the status for a person; 0 when Tolvar is up, its last poll was ok
// and no row has waited longer than three poll intervals at `now`, else 1.
int printStatus(const InstancePlace& place, std::FILE* out);
int judgeStatus(const std::optional<StatusSnapshot>& status, std::time_t now, std::string& why);
