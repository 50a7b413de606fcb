#pragma once
// What the poll cycle needs from the main window that runs it.

#include "platform/PendingQueue.h"

#include <QObject>
#include <string>
#include <vector>

class PollHost {
public:
    virtual ~PollHost() = default;
    // The window object that receives WM_SOCKETDATA and WM_SOCKETCLOSED.
    virtual QObject* pollWindow() = 0;
    virtual platform::PendingQueue& pendingQueue() = 0;
    // A line in the on-screen log list only.
    virtual void addLogLine(const std::string& text) = 0;
    // The Read Lines field (control 1007).
    virtual void showReadLines(int count) = 0;
    // Called with m_queueMutex held, as a poll queues `lines` at the tail of m_pendingLines
    // (they are appended right after this call, under the same hold of the lock): the window
    // writes them to the shared spool file so that no captured line exists only in memory. It
    // comes for every batch of lines as they arrive, so a write here need not reach the disk.
    virtual void journalCapturedLines(const std::vector<std::string>& lines) = 0;
    // Called once at the end of a poll that journalled lines, without the lock: what the poll
    // wrote is made to survive a power loss.
    virtual void finishJournal() = 0;
};
