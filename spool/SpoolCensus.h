#pragma once
// What waits in the spool files, for the status report: the lines not yet loaded and the stamp of
// the oldest row among them. Read in blocks, whatever the files' size.

#include "spool/SpoolFiles.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

struct SpoolCensus {
    std::uint64_t linesWaiting = 0;
    std::time_t oldestRow = 0; // 0 when no row waits
};

SpoolCensus takeCensus(const SpoolFiles& files);

// The local time of a queued row's stamp ("{ts 'YYYY-MM-DD HH:MM:SS'}" first), or none.
std::optional<std::time_t> rowStampTime(std::string_view line);
