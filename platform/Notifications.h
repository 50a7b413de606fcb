#pragma once
// Window notifications: numbered events delivered to a window object, either synchronously on the
// UI thread or queued from any thread. The numbers are the system's own (user base 1024 + n).

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <cstdint>
#include <string>

namespace platform {

inline constexpr int USER_BASE = 1024;
inline constexpr int WM_TRAYICON = USER_BASE + 1;  // 1025
inline constexpr int ID_LOGLINE = USER_BASE + 2;   // 1026, command id of the log-line command
inline constexpr int WM_RESTLINES = USER_BASE + 3; // 1027
// 1028 and 1029 were the router socket's; the router link reports by its signals.
inline constexpr int WM_LINEINSERTED = USER_BASE + 6; // 1030
// Command notifications (a command id with a notification code), as the log line uses, and
// system commands (the window's own menu, wParam = command id). Their numbers are ours: Qt's own
// event types occupy everything below 1000.
inline constexpr int WM_COMMAND = 2000 + 273;
inline constexpr int WM_SYSCOMMAND = 2000 + 274;

// One notification. A command notification carries its id in wParam's low 16 bits and the
// notification code in the high 16 bits; the log line's owned text travels in `text`.
class WindowMessage : public QEvent {
public:
    WindowMessage(int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0,
                  std::string text = {})
        : QEvent(static_cast<QEvent::Type>(message)), m_wParam(wParam), m_lParam(lParam),
          m_text(std::move(text)) {}

    int message() const { return static_cast<int>(type()); }
    std::intptr_t wParam() const { return m_wParam; }
    std::intptr_t lParam() const { return m_lParam; }
    const std::string& text() const { return m_text; }
    std::string takeText() { return std::move(m_text); }
    int commandId() const { return static_cast<int>(m_wParam & 0xFFFF); }
    int notificationCode() const { return static_cast<int>((m_wParam >> 16) & 0xFFFF); }

    static bool isWindowMessage(const QEvent* e) {
        const int t = static_cast<int>(e->type());
        return t == WM_COMMAND || t == WM_SYSCOMMAND || (t > USER_BASE && t < USER_BASE + 64);
    }

private:
    std::intptr_t m_wParam;
    std::intptr_t m_lParam;
    std::string m_text;
};

// Synchronous delivery: only on the thread that owns `window` (the handler runs on the caller's
// thread, so a worker must never use this). Returns the handler's acceptance.
bool sendMessage(QObject* window, int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0,
                 std::string text = {});

// Queued delivery from any thread; returns at once.
void postMessage(QObject* window, int message, std::intptr_t wParam = 0, std::intptr_t lParam = 0,
                 std::string text = {});

// The log-line command: ID_LOGLINE with notification code 0 and an owned copy of the text.
inline void sendLogLine(QObject* window, std::string text) {
    sendMessage(window, WM_COMMAND, ID_LOGLINE, 0, std::move(text));
}
inline void postLogLine(QObject* window, std::string text) {
    postMessage(window, WM_COMMAND, ID_LOGLINE, 0, std::move(text));
}

} // namespace platform
