#include "ui/CTolvarDlg.h"

#include "app/HistoryView.h"
#include "app/LogRecord.h"
#include "platform/Clock.h"
#include "platform/ExecutablePaths.h"
#include "platform/Notifications.h"
#include "platform/SettingsStore.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "resources/Icons.h"
#include "resources/Strings.h"
#include "ui/CAboutDlg.h"
#include "ui/CCmdWaitAnswerScript.h"
#include "ui/CPropertyDlg.h"
#include "ui/CTrayNot.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>

using platform::WindowMessage;

namespace {

// The poll runs as an event of its own, outside the tick: Qt does not fire a timer again while
// its handler runs, so a poll inside the tick would stop the ticks (and with them the countdown
// and the answer time-out) for the whole poll.
constexpr int WM_POLLDUE = platform::USER_BASE + 20;

constexpr int IDC_LOG = 1000;
constexpr int IDC_COUNTDOWN = 1001;
constexpr int IDC_INSERTED = 1002;
constexpr int IDC_THREADS = 1006;
constexpr int IDC_READLINES = 1007;
constexpr int IDC_RESTLINES = 1009;
constexpr int IDC_RUNTHREAD = 1010;
constexpr int IDC_HISTORY = 1015;

std::string settingText(const char* section, const char* key, const char* def = "") {
    return platform::SettingsStore::instance().getProfileString(section, key, def);
}

} // namespace

CTolvarDlg::CTolvarDlg(QWidget* parent, std::optional<platform::ExecutablePaths> paths)
    : TemplateDialog(dialogTemplate(102), parent), RouterPoll(static_cast<PollHost&>(*this)),
      LoaderPool(static_cast<LoaderHost&>(*this)) {
    platform::ProgramPaths where;
    if (paths)
        where.paths = *paths;
    else
        where = platform::programPaths();
    m_logPath = where.paths.logPath;
    m_exeDir = where.paths.exeDir;
    m_relocated = where.relocated;
    m_trayIcons = {appIcon(), busyIcon()};
    m_appIcon = appIcon();
    m_spool = std::make_unique<PendingSpool>(m_exeDir,
                                             platform::stateDirectory() + "SQLRouterList.saved.txt",
                                             [this](const std::string& text) { sendLog(text); });

    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &CTolvarDlg::onTimer);
    connect(this, &TemplateDialog::commandClicked, this, [this](int id) {
        if (id == IDC_RUNTHREAD)
            onRunThread();
        else if (id == IDC_HISTORY)
            onHistoryLines();
    });
}

CTolvarDlg::~CTolvarDlg() {
    if (!m_destroyed)
        DestroyWindow();
}

QListWidget* CTolvarDlg::logList() const {
    return controlAs<QListWidget>(IDC_LOG);
}

bool CTolvarDlg::OnInitDialog() {
    setupWindowMenu();
    setWindowIcon(m_appIcon);

    {
        std::lock_guard lock(m_queueMutex);
        m_loaderGate = 0;
    }

    m_dbUserPassword = settingText("Global", "DbUserPassword");
    m_dbUser = settingText("Global", "DbUser");
    m_connectString = settingText("Database", "ConnectString");
    m_routerIp = settingText("Global", "IProuter", "0.0.0.0");
    m_askInterval = static_cast<std::int32_t>(
        platform::SettingsStore::instance().getProfileInt("Global", "RouterAskTime", 180));
    // An interval below 1 would stop polling for good; take the Properties dialog's lower limit.
    if (m_askInterval < 1)
        m_askInterval = 10;

    m_connection.connectString = m_connectString;
    m_connection.dbUser = m_dbUser;
    m_connection.dbUserPassword = m_dbUserPassword;
    // Absent and empty mean different things here: two defaults tell them apart.
    const std::string afterLoad = settingText("Database", "AfterLoadSql", "-");
    if (afterLoad != "-" || settingText("Database", "AfterLoadSql", "+") != "+")
        m_connection.afterLoadSql = afterLoad;

    loadRules(settingText("Global", "CmdWaitAnswer"));
    m_clearCommand = settingText("Global", "ClearCommand", "clear ip accounting");

    m_tray = std::make_unique<CTrayNot>(this, platform::WM_TRAYICON, "Tolvar", m_trayIcons);
    m_tray->setIcon(0);

    setChecked(IDC_RUNTHREAD, true);

    if (m_connectString.empty()) {
        platform::gui::messageBox(nullptr, "Please! Enter the connection ODBC string", "Tolvar",
                                  platform::gui::MessageIcon::Question);
    } else {
        m_timer.start();
    }

    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    logList()->setFont(font);

    restorePendingLines();
    addLogLine("Start");
    if (m_relocated)
        addLogLine("Spool and log files in " + m_exeDir);

    platform::postMessage(this, platform::WM_SYSCOMMAND, ID_SYS_HIDE);
    m_started = true;
    return true;
}

void CTolvarDlg::restorePendingLines() {
    {
        // Counted before the saved lines go back into the shared spool file: the count reads
        // the file as the killed program left it.
        std::lock_guard lock(m_queueMutex);
        setCutPoll(m_spool->recoverCutPoll());
    }
    m_spool->restorePendingLines(*this);
}

void CTolvarDlg::savePendingLines() {
    std::lock_guard lock(m_queueMutex);
    m_spool->savePendingLines(*this);
}

void CTolvarDlg::journalCapturedLines(const std::vector<std::string>& lines) {
    // A kill cannot lose what is written; one sync at the end of the poll covers a power loss.
    m_spool->spoolCapturedLines(*this, lines, false);
}

void CTolvarDlg::beginJournal(const std::optional<CutPoll>& resumed) {
    std::lock_guard lock(m_queueMutex);
    m_spool->beginPoll(resumed);
}

void CTolvarDlg::finishJournal(bool journalled, const std::optional<RowTally>& table) {
    // Under the lock: a loader taking the file over in between would leave the sync to the file
    // that replaced it.
    std::lock_guard lock(m_queueMutex);
    if (journalled)
        m_spool->syncSharedSpool();
    m_spool->finishPoll(table);
}

std::optional<CutPoll> CTolvarDlg::leaveJournalCut(bool journalled,
                                                   const std::optional<RowTally>& table) {
    std::lock_guard lock(m_queueMutex);
    if (journalled)
        m_spool->syncSharedSpool();
    return m_spool->leaveCutPoll(table);
}

void CTolvarDlg::onTimer() {
    // A countdown already at 0 means its poll could not start because one was running; it stays
    // at 0 and the next tick after that poll polls at once.
    if (m_countdown == 0 && m_polling)
        m_pollNow = true;
    else
        m_countdown -= 1;

    if (isChecked(IDC_RUNTHREAD)) {
        setText(IDC_COUNTDOWN, std::to_string(m_countdown));
    } else {
        std::lock_guard lock(m_queueMutex);
        m_loaderGate = -1;
    }

    if (!m_polling && (m_countdown == 0 || m_pollNow)) {
        m_pollNow = false;
        m_countdown = static_cast<std::uint32_t>(m_askInterval);
        m_polling = true;
        platform::postMessage(this, WM_POLLDUE);
    } else if (m_polling && m_countdown == 0) {
        m_pollNow = true;
    }

    reapLoaders();
}

void CTolvarDlg::runDuePoll() {
    const bool reached = askRouter();
    m_polling = false;
    if (reached && !m_destroyed)
        startLoader();
    if (m_closePending)
        close();
}

void CTolvarDlg::onRunThread() {
    std::lock_guard lock(m_queueMutex);
    if (m_loaderGate < 0) {
        allowLoading(*this);
        m_pollNow = true;
    } else {
        m_loaderGate = -1;
        m_pollNow = false;
    }
}

bool CTolvarDlg::DestroyWindow() {
    if (m_destroyed)
        return true;
    m_destroyed = true;
    {
        std::lock_guard lock(m_queueMutex);
        m_loaderGate = -1;
    }
    m_timer.stop();
    closeRouterSocket();
    if (m_tray) {
        if (m_tray->m_state != 0)
            m_tray->setIcon(0);
        m_tray.reset();
    }
    m_rules.reset();
    // Loaders first: one that cannot write its journal hands its lines back to the queue, and
    // the save below must see them.
    if (!m_loaders.empty()) {
        addLogLine("Waiting for " + std::to_string(m_loaders.size()) + " loader(s) to finish");
        waitForLoaders();
    }
    reapLoaders();
    savePendingLines();
    return true;
}

void CTolvarDlg::addLogLine(const std::string& text) {
    QListWidget* list = logList();
    while (list->count() > LOG_LIST_LIMIT)
        delete list->takeItem(0);
    // The entry keeps its exact text (a log record ends with CR LF); the list draws it without
    // the line end.
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    auto* item = new QListWidgetItem(QString::fromLatin1(shown.data(), qsizetype(shown.size())));
    item->setData(Qt::UserRole, QByteArray(text.data(), qsizetype(text.size())));
    list->addItem(item);
    list->scrollToBottom();
}

void CTolvarDlg::sendLog(const std::string& text) {
    platform::sendLogLine(this, text);
}

void CTolvarDlg::onLogLine(const std::string& text) {
    const std::string record = logRecord(platform::Clock::current().now(), text);
    if (appendLogRecord(m_logPath, record))
        addLogLine(record);
    else
        addLogLine("error write Log()");
}

void CTolvarDlg::onLineInserted() {
    m_insertedTotal += 1;
    setText(IDC_INSERTED, std::to_string(m_insertedTotal));
}

void CTolvarDlg::onRestLines(long count) {
    setText(IDC_RESTLINES, std::to_string(count));
}

void CTolvarDlg::onHistoryLines() {
    logList()->clear();
    for (const std::string& entry : historyEntries(m_history))
        addLogLine(entry);
}

void CTolvarDlg::showReadLines(int count) {
    setText(IDC_READLINES, std::to_string(count));
}

void CTolvarDlg::showThreadCount(int count) {
    setText(IDC_THREADS, "Threads=" + std::to_string(count));
}

void CTolvarDlg::loaderStarted() {
    if (m_tray)
        m_tray->setIcon(1);
}

int CTolvarDlg::resolveDnsSetting() {
    return static_cast<int>(
        platform::SettingsStore::instance().getProfileInt("Global", "IPresolveDNS", 0));
}

bool CTolvarDlg::event(QEvent* e) {
    if (!WindowMessage::isWindowMessage(e))
        return TemplateDialog::event(e);
    auto* m = static_cast<WindowMessage*>(e);
    switch (m->message()) {
    case platform::WM_COMMAND:
        if (m->commandId() == platform::ID_LOGLINE && m->notificationCode() == 0) {
            onLogLine(m->takeText());
            return true;
        }
        return TemplateDialog::event(e);
    case platform::WM_SYSCOMMAND:
        onSysCommand(static_cast<int>(m->wParam()));
        return true;
    case platform::WM_LINEINSERTED:
        onLineInserted();
        return true;
    case platform::WM_RESTLINES:
        onRestLines(static_cast<long>(m->lParam()));
        return true;
    case platform::WM_TRAYICON:
        onTrayIcon(m->wParam(), m->lParam());
        return true;
    case WM_POLLDUE:
        runDuePoll();
        return true;
    default:
        if (handlePollMessage(*m))
            return true;
        return TemplateDialog::event(e);
    }
}

void CTolvarDlg::closeEvent(QCloseEvent* e) {
    // A close during a poll takes effect once the poll has returned.
    if (m_polling) {
        m_closePending = true;
        e->ignore();
        return;
    }
    DestroyWindow();
    e->accept();
    QCoreApplication::postEvent(QCoreApplication::instance(), new QEvent(QEvent::Quit));
}

void CTolvarDlg::keyPressEvent(QKeyEvent* e) {
    // The window has no OK or Cancel button: Esc closes it, and so does Enter unless the focus
    // is on History Lines, which Enter presses.
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (focusWidget() == control(IDC_HISTORY))
            onHistoryLines();
        else
            close();
        return;
    }
    if (e->key() == Qt::Key_Space && (e->modifiers() & Qt::AltModifier)) {
        contextMenuEvent(nullptr);
        return;
    }
    TemplateDialog::keyPressEvent(e);
}

void CTolvarDlg::setupWindowMenu() {
    // Window managers own the title-bar menu, so the window's commands form its context menu
    // (right-click anywhere, or Alt+Space).
    m_windowMenu = new QMenu(this);
    auto add = [this](const QString& text, int command) {
        m_windowMenu->addSeparator();
        QAction* action = m_windowMenu->addAction(text);
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { onSysCommand(command); });
    };
    const std::string about = loadString(101);
    if (!about.empty())
        add(QString::fromLatin1(about.data(), qsizetype(about.size())), ID_SYS_ABOUT);
    add(QStringLiteral("&Properties"), ID_SYS_PROPERTIES);
    add(QStringLiteral("&Ask-Answer-Script"), ID_SYS_SCRIPT);
    add(QStringLiteral("&Hide dialog"), ID_SYS_HIDE);
}

void CTolvarDlg::contextMenuEvent(QContextMenuEvent* e) {
    if (m_windowMenu)
        m_windowMenu->popup(e ? e->globalPos() : mapToGlobal(QPoint(0, 0)));
}

void CTolvarDlg::onSysCommand(int command) {
    switch (command & ~0xF) {
    case ID_SYS_ABOUT: {
        CAboutDlg about;
        about.exec();
        break;
    }
    case ID_SYS_HIDE:
        if (m_tray)
            m_tray->setIcon(0);
        hideToTray();
        break;
    case ID_SYS_PROPERTIES: {
        CPropertyDlg properties;
        properties.exec();
        break;
    }
    case ID_SYS_SCRIPT: {
        CCmdWaitAnswerScript editor;
        editor.exec();
        break;
    }
    default:
        break;
    }
}

void CTolvarDlg::hideToTray() {
    // Without a notification area the icon could never bring the window back: minimize instead,
    // so that the task bar can.
    if (!m_tray || !m_tray->m_enabled) {
        showMinimized();
        return;
    }
    m_hiddenPos = pos();
    m_hasHiddenPos = true;
    hide();
}

void CTolvarDlg::showEvent(QShowEvent* e) {
    if (m_hasHiddenPos)
        move(m_hiddenPos);
    TemplateDialog::showEvent(e);
}

void CTolvarDlg::onTrayIcon(std::intptr_t, std::intptr_t lParam) {
    constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
    if (lParam != WM_LBUTTONDBLCLK)
        return;
    if (!isVisible())
        show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}
