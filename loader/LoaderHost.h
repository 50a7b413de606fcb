#pragma once
// What loaders and their pool need from the main window that owns them.

#include "platform/PendingQueue.h"

#include <QObject>
#include <optional>
#include <string>

// The database settings the window read at start.
struct ConnectionSettings {
    std::string connectString;
    std::string dbUser;
    std::string dbUserPassword;
    // Statement after each load: absent means "Exec splitDataFast", empty means none.
    std::optional<std::string> afterLoadSql;
};

class LoaderHost {
public:
    virtual ~LoaderHost() = default;
    // The window object that receives ID_LOGLINE, WM_LINEINSERTED and WM_RESTLINES (posted).
    virtual QObject* loaderWindow() = 0;
    virtual platform::PendingQueue& pendingQueue() = 0;
    // Directory of the spool files, ending with '/'.
    virtual std::string spoolDirectory() const = 0;
    virtual const ConnectionSettings& connectionSettings() const = 0;

    // UI thread only:
    virtual void addLogLine(const std::string& text) = 0;
    virtual void sendLog(const std::string& text) = 0;
    // The "Threads=%d" field (control 1006).
    virtual void showThreadCount(int count) = 0;
    // A loader was started: the tray icon goes to state 1.
    virtual void loaderStarted() = 0;
    // Setting Global/IPresolveDNS, read now.
    virtual int resolveDnsSetting() = 0;
};
