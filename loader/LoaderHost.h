#pragma once
// What loaders and their pool need from the collector that owns them.

#include "spool/PendingQueue.h"

#include <cstddef>
#include <optional>
#include <string>

// The database settings read at start.
struct ConnectionSettings {
    std::string connectString;
    std::string dbUser;
    std::string dbUserPassword;
    // Statement after each load; empty: none.
    std::string afterLoadSql;
};

class LoaderHost {
public:
    virtual ~LoaderHost() = default;
    virtual PendingQueue& pendingQueue() = 0;
    // Directory of the spool files, ending with '/'.
    virtual std::string spoolDirectory() const = 0;
    virtual const ConnectionSettings& connectionSettings() const = 0;

    // Any thread, and quick: the host queues what it is told and shows it in its own time, in
    // the order it was told.
    // A log line for the log file and the list.
    virtual void loaderLog(const std::string& text) = 0;
    // A row was inserted; `restLines` lines are left in that loader, the row just inserted
    // still counted.
    virtual void lineInserted(std::size_t restLines) = 0;
    // Lines left in a loader, reported without an insert (at its end).
    virtual void restLines(std::size_t count) = 0;
    // A row the database refused was set aside in the rejected file.
    virtual void rowSetAside() {}

    // UI thread only:
    virtual void addLogLine(const std::string& text) = 0;
    virtual void sendLog(const std::string& text) = 0;
    // The "Threads=%d" field (control 1006).
    virtual void showThreadCount(int count) = 0;
    // A loader was started. (The tray icon follows the polls that reached the router, not the
    // loaders: a loader may start after a poll that did not, and a poll that did may start none.)
    virtual void loaderStarted() {}
    // Setting Global/IPresolveDNS, read now: names from DNS only.
    virtual bool dnsOnly() = 0;
};
