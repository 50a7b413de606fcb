#pragma once
// `tolvar --status`: whether an instance is healthy, for a person, a cron job or a monitoring
// check. The status file alone cannot say so: a killed Tolvar leaves it saying it runs, and a
// stopped or hung one leaves it as it was. So "running" is whether a process holds the spool
// folder's lock, and a status whose heartbeat is older than STALE_AFTER_SECONDS is stale.

#include "app/StatusReport.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

// Three heartbeats missed.
inline constexpr int STALE_AFTER_SECONDS = 3 * HEARTBEAT_SECONDS;

// 0 when a Tolvar is `running`, its status is fresh at `now` (and none of its writes failed
// within STALE_AFTER_SECONDS), its last poll was healthy and no row has waited longer than three
// poll intervals; else 1. `why` says which, or "ok".
int judgeStatus(const std::optional<StatusSnapshot>& status, bool running, std::time_t now,
                std::string& why);

// Prints the status of one instance for a person; its verdict is the exit status.
int printStatus(const InstancePlace& place, std::FILE* out);
// `--status --all`: one line for each instance under the state folder (the unnamed one too, when
// it has a store or a status); 1 when any is not healthy, or when there is none.
int printAllStatus(std::FILE* out);
