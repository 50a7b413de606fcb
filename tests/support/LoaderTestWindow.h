#pragma once
// A stand-in for the main window that owns loaders: it records what the loaders post to it and
// captures lines into the shared spool file as the window does.

#include "loader/LoaderHost.h"
#include "loader/SpoolFiles.h"
#include "platform/LineFile.h"
#include "platform/Notifications.h"
#include "tests/support/CoreApp.h"

#include <QEvent>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class LoaderTestWindow : public QObject, public LoaderHost {
public:
    explicit LoaderTestWindow(std::string directory) : m_dir(std::move(directory)) {
        coreApp();
        settings.afterLoadSql = std::string(); // no after-load statement unless a test sets one
    }

    QObject* loaderWindow() override { return this; }
    platform::PendingQueue& pendingQueue() override { return queue; }
    std::string spoolDirectory() const override { return m_dir; }
    const ConnectionSettings& connectionSettings() const override { return settings; }
    void addLogLine(const std::string& text) override { screenLines.push_back(text); }
    void sendLog(const std::string& text) override { sentLogs.push_back(text); }
    void showThreadCount(int count) override { threadCounts.push_back(count); }
    void loaderStarted() override { ++loadersStarted; }
    int resolveDnsSetting() override { return dnsSetting; }

    // As the poll cycle does: on disk first, under the queue lock.
    void capture(const std::vector<std::string>& lines) {
        std::lock_guard lock(queue.m_queueMutex);
        std::deque<std::string> pending(lines.begin(), lines.end());
        if (!platform::appendLines(SpoolFiles(m_dir).sharedPath(), pending, true))
            throw std::runtime_error("cannot write the shared spool file");
        queue.m_pendingLines.insert(queue.m_pendingLines.end(), lines.begin(), lines.end());
    }

    void setGate(int value) {
        std::lock_guard lock(queue.m_queueMutex);
        queue.m_loaderGate = value;
    }

    platform::PendingQueue queue;
    ConnectionSettings settings;
    int dnsSetting = 1; // names from /etc/hosts only: no DNS query leaves the machine

    // Everything below is touched on the test's thread only (posted events arrive there).
    std::vector<std::string> logs;        // posted log lines
    std::vector<std::string> sentLogs;    // synchronous log lines
    std::vector<std::string> screenLines; // list-only lines
    std::vector<std::intptr_t> restLines; // WM_RESTLINES counts, in arrival order
    int inserted = 0;                     // WM_LINEINSERTED notifications
    std::vector<int> threadCounts;
    int loadersStarted = 0;
    // Called after each notification has been recorded.
    std::function<void(int message)> onMessage;

protected:
    bool event(QEvent* e) override {
        if (!platform::WindowMessage::isWindowMessage(e))
            return QObject::event(e);
        const auto* message = static_cast<const platform::WindowMessage*>(e);
        switch (message->message()) {
        case platform::WM_COMMAND:
            if (message->commandId() == platform::ID_LOGLINE)
                logs.push_back(message->text());
            break;
        case platform::WM_RESTLINES:
            restLines.push_back(message->lParam());
            break;
        case platform::WM_LINEINSERTED:
            ++inserted;
            break;
        default:
            break;
        }
        if (onMessage)
            onMessage(message->message());
        return true;
    }

private:
    std::string m_dir;
};

} // namespace testsupport
