#pragma once
// The main window: owns the pending queue, the router connection, the loaders and the counters;
// polls the router on its one-second timer and loads what it captured.

#include "app/PendingSpool.h"
#include "loader/LoaderHost.h"
#include "loader/LoaderPool.h"
#include "platform/ExecutablePaths.h"
#include "platform/PendingQueue.h"
#include "platform/gui/TemplateDialog.h"
#include "router/PollHost.h"
#include "router/RouterPoll.h"

#include <QIcon>
#include <QTimer>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CTrayNot;
class QListWidget;
class QMenu;

inline constexpr int LOG_LIST_LIMIT = 120;
inline constexpr int ID_SYS_ABOUT = 16;
inline constexpr int ID_SYS_HIDE = 48;
inline constexpr int ID_SYS_PROPERTIES = 32;
inline constexpr int ID_SYS_SCRIPT = 64;

class CTolvarDlg : public platform::gui::TemplateDialog,
                   public platform::PendingQueue,
                   public PollHost,
                   public LoaderHost,
                   public RouterPoll,
                   public LoaderPool {
    Q_OBJECT
public:
    // `paths` replaces the paths derived from the executable (tests run many windows at once).
    explicit CTolvarDlg(QWidget* parent = nullptr,
                        std::optional<platform::ExecutablePaths> paths = std::nullopt);
    ~CTolvarDlg() override;

    // The start sequence; true so that the first control gets the focus.
    bool OnInitDialog();
    void onTimer();
    void onRunThread();
    // The shutdown sequence; runs once, from the close that ends the window.
    bool DestroyWindow();
    bool isDestroyed() const { return m_destroyed; }

    void restorePendingLines();
    void savePendingLines();

    // Log channel.
    void addLogLine(const std::string& text) override;
    void sendLog(const std::string& text) override;
    void onLogLine(const std::string& text);
    void onLineInserted();
    void onRestLines(long count);
    void onHistoryLines();

    // Window commands and the tray.
    void onSysCommand(int command);
    void onTrayIcon(std::intptr_t wParam, std::intptr_t lParam);
    void setupWindowMenu();
    QMenu* windowMenu() const { return m_windowMenu; }

    // PollHost
    QObject* pollWindow() override { return this; }
    platform::PendingQueue& pendingQueue() override { return *this; }
    void showReadLines(int count) override;
    void journalCapturedLines(const std::vector<std::string>& lines) override;
    void beginJournal(const std::optional<CutPoll>& resumed) override;
    void finishJournal(bool journalled, const std::optional<RowTally>& table) override;
    std::optional<CutPoll> leaveJournalCut(bool journalled,
                                           const std::optional<RowTally>& table) override;
    // LoaderHost
    QObject* loaderWindow() override { return this; }
    std::string spoolDirectory() const override { return m_exeDir; }
    const ConnectionSettings& connectionSettings() const override { return m_connection; }
    void showThreadCount(int count) override;
    void loaderStarted() override;
    int resolveDnsSetting() override;

    QListWidget* logList() const;
    CTrayNot* tray() const { return m_tray.get(); }
    bool timerRunning() const { return m_timer.isActive(); }

    // Members of the window (the poll's and the loaders' own live in their bases).
    std::string m_dbUser;
    std::string m_dbUserPassword;
    std::string m_connectString;
    std::int32_t m_insertedTotal = 0;
    std::string m_logPath;
    std::string m_exeDir;
    std::uint32_t m_countdown = 180;
    std::int32_t m_askInterval = 180;
    bool m_pollNow = true;
    std::unique_ptr<CTrayNot> m_tray;
    std::array<QIcon, 2> m_trayIcons;
    QIcon m_appIcon;
    bool m_polling = false;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void onOk() override { close(); }
    void onCancel() override { close(); }

private:
    void runDuePoll();
    void hideToTray();

    QTimer m_timer;
    QMenu* m_windowMenu = nullptr;
    ConnectionSettings m_connection;
    std::unique_ptr<PendingSpool> m_spool;
    bool m_relocated = false;
    bool m_started = false;
    bool m_closePending = false;
    bool m_destroyed = false;
    QPoint m_hiddenPos;
    bool m_hasHiddenPos = false;
};
