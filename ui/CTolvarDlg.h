#pragma once
// The main window: a view over the collector. It shows what the collector reports (the log list,
// the counters, the countdown, the tray state) and passes the user's commands on.

#include "app/Collector.h"
#include "app/StartSettings.h"
#include "platform/ExecutablePaths.h"
#include "platform/gui/TemplateDialog.h"
#include "router/RouterConstants.h"

#include <QIcon>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CTrayNot;
class QListWidget;
class QMenu;

// Entries the log list keeps before it adds one.
inline constexpr int LOG_LIST_LIMIT = static_cast<int>(HISTORY_PIECES) - 1;
inline constexpr int ID_SYS_ABOUT = 16;
inline constexpr int ID_SYS_HIDE = 48;
inline constexpr int ID_SYS_PROPERTIES = 32;
inline constexpr int ID_SYS_SCRIPT = 64;

class CTolvarDlg : public platform::gui::TemplateDialog {
    Q_OBJECT
public:
    // `paths` replaces the paths derived from the executable (tests run many windows at once).
    explicit CTolvarDlg(QWidget* parent = nullptr,
                        std::optional<platform::ExecutablePaths> paths = std::nullopt);
    CTolvarDlg(QWidget* parent, platform::ProgramPaths where);
    ~CTolvarDlg() override;

    Collector& collector() { return *m_collector; }
    // The window's title and the tray icon's tip ("Tolvar", or "Tolvar NAME" for an instance);
    // before OnInitDialog.
    void setTitle(const std::string& title);

    // The start sequence; true so that the first control gets the focus.
    bool OnInitDialog();
    void onTimer();
    void onRunThread();
    // The shutdown sequence; runs once, from the close that ends the window.
    bool DestroyWindow();
    bool isDestroyed() const { return m_destroyed; }
    // The user asked for Tolvar to start again once this window's shutdown is over.
    bool restartRequested() const { return m_restartRequested; }

    // Log channel.
    void addLogLine(const std::string& text);
    void addLogEntries(const std::vector<std::string>& entries);
    void sendLog(const std::string& text);
    void onLogLine(const std::string& text);
    void onLineInserted();
    void onRestLines(long count);
    void onHistoryLines();

    // Window commands and the tray.
    void onSysCommand(int command);
    void onTrayIcon(std::intptr_t wParam, std::intptr_t lParam);
    void setupWindowMenu();
    QMenu* windowMenu() const { return m_windowMenu; }
    // Shown, in front: the tray icon's request, and a second start's.
    void showFromTray();

    QListWidget* logList() const;
    CTrayNot* tray() const { return m_tray.get(); }
    bool timerRunning() const { return m_collector->timerRunning(); }

    std::unique_ptr<CTrayNot> m_tray;
    std::array<QIcon, 2> m_trayIcons;
    QIcon m_appIcon;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void onOk() override { close(); }
    void onCancel() override { close(); }

private:
    void hideToTray();
    void setTrayState(int state);
    // After OK in a settings dialog: asks once whether to restart now, when a setting the
    // collector read at its start is no longer what the store holds.
    void offerRestart(const StartSettings& before);

    std::unique_ptr<Collector> m_collector;
    std::string m_title = "Tolvar";
    QMenu* m_windowMenu = nullptr;
    bool m_started = false;
    bool m_closePending = false;
    bool m_destroyed = false;
    bool m_restartRequested = false;
    QPoint m_hiddenPos;
    bool m_hasHiddenPos = false;
};
