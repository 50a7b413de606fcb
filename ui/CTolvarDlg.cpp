#include "ui/CTolvarDlg.h"

#include "app/HistoryView.h"
#include "platform/Clock.h"
#include "platform/ExecutablePaths.h"
#include "platform/Notifications.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "resources/Icons.h"
#include "resources/Strings.h"
#include "ui/CAboutDlg.h"
#include "ui/CCmdWaitAnswerScript.h"
#include "ui/CPropertyDlg.h"
#include "ui/CTrayNot.h"

#include <QApplication>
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

constexpr int LIST_ENTRIES = LOG_LIST_LIMIT + 1;

QListWidgetItem* listItem(const std::string& text) {
    // The entry keeps its exact text (a log record ends with CR LF); the list draws it without
    // the line end.
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    auto* item = new QListWidgetItem(QString::fromLatin1(shown.data(), qsizetype(shown.size())));
    item->setData(Qt::UserRole, QByteArray(text.data(), qsizetype(text.size())));
    return item;
}

} // namespace

namespace {

platform::ProgramPaths pathsOrProgramPaths(std::optional<platform::ExecutablePaths> paths) {
    if (!paths)
        return platform::programPaths();
    platform::ProgramPaths where;
    where.paths = std::move(*paths);
    return where;
}

} // namespace

CTolvarDlg::CTolvarDlg(QWidget* parent, std::optional<platform::ExecutablePaths> paths)
    : CTolvarDlg(parent, pathsOrProgramPaths(std::move(paths))) {}

CTolvarDlg::CTolvarDlg(QWidget* parent, platform::ProgramPaths where)
    : TemplateDialog(dialogTemplate(102), parent) {
    m_collector = std::make_unique<Collector>(std::move(where));
    m_trayIcons = {appIcon(), busyIcon()};
    m_appIcon = appIcon();
    // The list has no label of its own for a screen reader to name it by.
    logList()->setAccessibleName(QStringLiteral("Log"));

    Collector* c = m_collector.get();
    connect(c, &Collector::listEntries, this, &CTolvarDlg::addLogEntries);
    connect(c, &Collector::countdownChanged, this,
            [this](std::uint32_t s) { setText(IDC_COUNTDOWN, std::to_string(s)); });
    connect(c, &Collector::readLinesChanged, this,
            [this](int n) { setText(IDC_READLINES, std::to_string(n)); });
    connect(c, &Collector::insertedChanged, this,
            [this](std::int32_t n) { setText(IDC_INSERTED, std::to_string(n)); });
    connect(c, &Collector::restLinesChanged, this,
            [this](long n) { setText(IDC_RESTLINES, std::to_string(n)); });
    connect(c, &Collector::threadCountChanged, this,
            [this](int n) { setText(IDC_THREADS, "Threads=" + std::to_string(n)); });
    connect(c, &Collector::trayStateChanged, this, &CTolvarDlg::setTrayState);
    connect(c, &Collector::startupProblem, this, [](const std::string& text) {
        platform::gui::messageBox(nullptr, text, "Tolvar", platform::gui::MessageIcon::Error);
    });
    connect(c, &Collector::connectStringMissing, this, [] {
        platform::gui::messageBox(nullptr, "Please! Enter the connection ODBC string", "Tolvar",
                                  platform::gui::MessageIcon::Question);
    });
    connect(c, &Collector::pollReturned, this, [this] {
        if (m_closePending)
            close();
    });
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

    m_tray = std::make_unique<CTrayNot>(m_title, m_trayIcons);
    connect(m_tray.get(), &CTrayNot::activationRequested, this, &CTolvarDlg::showFromTray);
    m_tray->setIcon(0);

    setChecked(IDC_RUNTHREAD, true);

    QFont font(QStringLiteral("Arial"));
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    logList()->setFont(font);

    // Without a connection string the collector asks for one through connectStringMissing.
    m_collector->start();
    // A stop asked for while that message was open has shut everything down already.
    if (m_destroyed)
        return true;

    platform::postMessage(this, platform::WM_SYSCOMMAND, ID_SYS_HIDE);
    m_started = true;
    return true;
}

void CTolvarDlg::setTitle(const std::string& title) {
    m_title = title;
    setWindowTitle(QString::fromLatin1(title.data(), qsizetype(title.size())));
}

void CTolvarDlg::onTimer() {
    m_collector->onTimer();
}

void CTolvarDlg::onRunThread() {
    m_collector->onRunThread(isChecked(IDC_RUNTHREAD));
}

bool CTolvarDlg::DestroyWindow() {
    if (m_destroyed)
        return true;
    m_destroyed = true;
    if (m_tray) {
        if (m_tray->state() != 0)
            m_tray->setIcon(0);
        m_tray.reset();
    }
    m_collector->shutdown();
    return true;
}

void CTolvarDlg::addLogLine(const std::string& text) {
    addLogEntries({text});
}

void CTolvarDlg::addLogEntries(const std::vector<std::string>& entries) {
    // Only what the list can hold is added: a burst of thousands of lines costs the window no
    // more than its last 121.
    QListWidget* list = logList();
    const std::size_t skip =
        entries.size() > LIST_ENTRIES ? entries.size() - LIST_ENTRIES : std::size_t{0};
    const int adding = static_cast<int>(entries.size() - skip);
    if (adding == 0)
        return;
    if (adding >= LIST_ENTRIES)
        list->clear();
    while (list->count() > 0 && list->count() + adding > LIST_ENTRIES)
        delete list->takeItem(0);
    for (std::size_t i = skip; i < entries.size(); ++i)
        list->addItem(listItem(entries[i]));
    list->scrollToBottom();
}

void CTolvarDlg::sendLog(const std::string& text) {
    m_collector->sendLog(text);
}

void CTolvarDlg::onLogLine(const std::string& text) {
    m_collector->sendLog(text);
}

void CTolvarDlg::onLineInserted() {
    m_collector->countInserted(1);
}

void CTolvarDlg::onRestLines(long count) {
    m_collector->showRestLines(count);
}

void CTolvarDlg::onHistoryLines() {
    logList()->clear();
    std::vector<std::string> entries = historyEntries(m_collector->history());
    for (std::string& entry : entries)
        entry = visibleEntry(entry);
    addLogEntries(entries);
}

void CTolvarDlg::setTrayState(int state) {
    if (m_tray)
        m_tray->setIcon(state);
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
    default:
        return TemplateDialog::event(e);
    }
}

void CTolvarDlg::closeEvent(QCloseEvent* e) {
    // A close during a poll cuts the poll short; the window closes once it has returned to the
    // tick, which is a moment later.
    if (m_collector->polling()) {
        m_closePending = true;
        m_collector->cutPollShort();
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
    // The window's commands from the keyboard: Shift+F10, and Alt+Space where neither the window
    // manager (most take it for their own menu) nor the focused control (the list takes Space)
    // has it. Qt turns the Menu key into a context menu event by itself.
    const bool shiftF10 = e->key() == Qt::Key_F10 && (e->modifiers() & Qt::ShiftModifier);
    const bool altSpace = e->key() == Qt::Key_Space && (e->modifiers() & Qt::AltModifier);
    if (shiftF10 || altSpace) {
        contextMenuEvent(nullptr);
        return;
    }
    TemplateDialog::keyPressEvent(e);
}

void CTolvarDlg::setupWindowMenu() {
    // Window managers own the title-bar menu, so the window's commands form its context menu
    // (right-click anywhere, the Menu key or Shift+F10).
    // Menus are windows of their own and take the application's font, not the dialog's: every
    // menu of the program (this one, the tray icon's, the edits') gets the face of the dialogs.
    QApplication::setFont(font(), "QMenu");
    m_windowMenu = new QMenu(this);
    m_windowMenu->setFont(font());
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
    if (!m_windowMenu)
        return;
    if (e) {
        m_windowMenu->popup(e->globalPos());
        return;
    }
    // Opened from the keyboard: at the control that has the focus.
    const QWidget* at = focusWidget() ? focusWidget() : this;
    m_windowMenu->popup(at->mapToGlobal(at->rect().center()));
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
        const StartSettings before = startSettings();
        CPropertyDlg properties;
        if (properties.exec() == QDialog::Accepted)
            offerRestart(before);
        break;
    }
    case ID_SYS_SCRIPT: {
        const StartSettings before = startSettings();
        CCmdWaitAnswerScript editor;
        if (editor.exec() == QDialog::Accepted)
            offerRestart(before);
        break;
    }
    default:
        break;
    }
}

void CTolvarDlg::offerRestart(const StartSettings& before) {
    // The collector goes on with what it read at its start until it starts again.
    if (m_destroyed || startSettings() == before)
        return;
    const int answer = platform::gui::askYesNo(
        isVisible() ? this : nullptr,
        "The new settings take effect when Tolvar starts again. Restart Tolvar now?", "Tolvar");
    if (answer != platform::gui::IDYES)
        return;
    // It stops as a close does; the application starts it again once the shutdown is over.
    m_restartRequested = true;
    close();
}

void CTolvarDlg::hideToTray() {
    // Without a notification area the icon could never bring the window back: minimize instead,
    // so that the task bar can.
    if (!m_tray || !m_tray->enabled()) {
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
    if (lParam == WM_LBUTTONDBLCLK)
        showFromTray();
}

void CTolvarDlg::showFromTray() {
    if (!isVisible())
        show();
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}
