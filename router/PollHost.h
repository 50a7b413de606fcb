#pragma once
// What the poll cycle needs from whoever runs it (the collector, or a test's stand-in).

#include "spool/PollQueue.h"

#include <string>

class PollHost {
public:
    virtual ~PollHost() = default;
    // Where the poll's lines go.
    virtual PollQueue& pendingQueue() = 0;
    // A line in the on-screen log list only.
    virtual void addLogLine(const std::string& text) = 0;
    // A line in the log list and the log file.
    virtual void sendLog(const std::string& text) = 0;
    // The Read Lines field (control 1007).
    virtual void showReadLines(int count) = 0;
    // The spool folder: a resume keeps the rows of a long table there while it compares them.
    virtual std::string spoolDirectory() const = 0;
};
