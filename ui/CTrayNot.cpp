/*
 * Shows a system tray icon and turns the user's requests into one signal, activationRequested. The
 * menu entry is wired straight to it, while clicks pass through onActivated, which lets
 * asksForWindow decide. Tray availability is read once, at construction, and the result governs
 * every later use of the icon.
 */
#include "ui/CTrayNot.h"

#include "platform/gui/TrayHost.h"

#include <QMenu>

CTrayNot::CTrayNot(const std::string& tip, const IconTable& icons, QObject* parent)
    : QObject(parent), m_enabled(QSystemTrayIcon::isSystemTrayAvailable()), m_icons(icons) {
    m_iconData.tip = tip.substr(0, TIP_LIMIT);
    m_iconData.icon = m_icons[0];

    // Some hosts only offer the icon's menu; its one entry does what a double-click does.
    m_menu = std::make_unique<QMenu>();
    m_showAction = m_menu->addAction(QStringLiteral("&Show Tolvar"));
    connect(m_showAction, &QAction::triggered, this, &CTrayNot::activationRequested);
    // Without a tray m_icon stays null, but the menu and its action already exist, so
    // showWindowAction() is still valid.
    if (!m_enabled)
        return;

    m_reportsDoubleClick = platform::gui::trayReportsDoubleClick();
    m_icon = std::make_unique<QSystemTrayIcon>(m_iconData.icon);
    m_icon->setToolTip(
        QString::fromLatin1(m_iconData.tip.data(), qsizetype(m_iconData.tip.size())));
    // QSystemTrayIcon does not take ownership of the menu; m_menu keeps it.
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon.get(), &QSystemTrayIcon::activated, this, &CTrayNot::onActivated);
    m_icon->show();
}

CTrayNot::~CTrayNot() {
    if (m_enabled && m_icon)
        m_icon->hide();
}

void CTrayNot::setIcon(int state) {
    // Recorded even when no icon changes: with two icons, state 2 is stored but the picture stays.
    m_state = state;
    if (!m_enabled || state < 0 || state >= int(m_icons.size()))
        return;
    m_iconData.icon = m_icons[std::size_t(state)];
    m_icon->setIcon(m_iconData.icon);
}

bool CTrayNot::asksForWindow(QSystemTrayIcon::ActivationReason reason,
                             bool hostReportsDoubleClick) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return true;
    case QSystemTrayIcon::Trigger:
        // Where a click is all the host ever reports, it is the user's way of asking.
        return !hostReportsDoubleClick;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::MiddleClick:
    case QSystemTrayIcon::Unknown:
        break;
    }
    return false;
}

void CTrayNot::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (asksForWindow(reason, m_reportsDoubleClick))
        Q_EMIT activationRequested();
}
