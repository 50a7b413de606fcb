#pragma once
// Turns the signals that ask a process to end (SIGTERM, SIGINT, SIGHUP) into the Qt signal
// closeRequested, delivered on the thread that created the bridge. The handler only writes the
// signal number into a pipe; everything else happens in the event loop.

#include "platform/UniqueFd.h"

#include <QObject>
#include <csignal>
#include <memory>

class QSocketNotifier;

namespace platform {

class SignalBridge : public QObject {
    Q_OBJECT
public:
    // Installs the handlers; the previous ones come back when the bridge is destroyed. Bridges
    // nest: the newest one receives the signals while it lives.
    explicit SignalBridge(QObject* parent = nullptr);
    ~SignalBridge() override;
    SignalBridge(const SignalBridge&) = delete;
    SignalBridge& operator=(const SignalBridge&) = delete;

    // False when the pipe or the handlers could not be set up; the bridge then stays silent.
    bool isActive() const { return m_active; }

Q_SIGNALS:
    void closeRequested(int signal);

private:
    void drain();

    static constexpr int SIGNAL_COUNT = 3;

    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previous[SIGNAL_COUNT] {};
    int m_previousWriteEnd = -1;
    bool m_active = false;
};

} // namespace platform
