#pragma once
// A second Tolvar started on a desktop brings up the running one's window instead of refusing:
// it connects to a socket of ours in the spool folder and says "show". The socket is the
// running Tolvar's (mode 0600, in the folder its lock guards); the message carries nothing but
// that word, so a caller can do no more than raise the window. What a caller sends is read
// within a bound of bytes, callers and time; anything else is ignored.

#include "platform/UniqueFd.h"

#include <QObject>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class QSocketNotifier;
class QTimer;

namespace platform {

// The socket's name in the spool folder, and the one message it takes.
inline constexpr char SHOW_REQUEST_SOCKET[] = "SQLRouterWindow.sock";
inline constexpr std::string_view SHOW_REQUEST = "show\n";

class ShowRequestListener : public QObject {
    Q_OBJECT
public:
    // Callers served at once (more are closed unread), bytes read of each, and how long one may
    // take to say its word.
    static constexpr std::size_t MAX_CALLERS = 4;
    static constexpr std::size_t MAX_BYTES = 16;
    static constexpr std::chrono::milliseconds CALLER_TIMEOUT{2000};

    // Listens in the folder `folderFd` (open for the listener's whole life: the spool lock's),
    // whose path `folderPath` names it where /proc is missing. A socket of ours left there by a
    // crash is replaced; anything else of that name is left alone and nothing listens.
    ShowRequestListener(int folderFd, std::string folderPath, QObject* parent = nullptr);
    // Removes the socket, if it is still the one this listener made.
    ~ShowRequestListener() override;
    ShowRequestListener(const ShowRequestListener&) = delete;
    ShowRequestListener& operator=(const ShowRequestListener&) = delete;

    bool listening() const { return bool(m_fd); }
    // Why it does not listen, in words for the log; empty when it does.
    const std::string& problem() const { return m_problem; }

Q_SIGNALS:
    void showRequested();

private:
    struct Caller;
    void onAcceptable();
    void onReadable(Caller* caller);
    void drop(Caller* caller);

    int m_folderFd;
    std::string m_folderPath;
    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::vector<std::unique_ptr<Caller>> m_callers;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    std::string m_problem;
};

// Asks the Tolvar listening in `folder` to show its window. True once it has taken the request
// (it closes the connection) within `timeout`; false when no Tolvar of ours listens there or it
// did not answer in time.
bool requestShow(const std::string& folder, std::chrono::milliseconds timeout);

} // namespace platform
