#pragma once
// One record of the log file, exactly as the list shows it too.

#include <ctime>
#include <string>

// "%d.%m.%Y %H:%M:%S " + text + CR LF, in local time.
std::string logRecord(std::time_t when, const std::string& text);

// Appends `record` to the log file (created 0600 when missing). False when it cannot be opened
// or written.
bool appendLogRecord(const std::string& logPath, const std::string& record);
