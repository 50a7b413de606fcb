#include "ui/CTrayNot.h"

#include "platform/Notifications.h"
#include "platform/gui/TrayHost.h"

#include <QMenu>

CTrayNot::CTrayNot(QWidget* owner, int callbackMessage, const std::string& tip,
                   const IconTable& icons)
    : m_enabled(QSystemTrayIcon::isSystemTrayAvailable()), m_icons(icons) {
    m_iconData.owner = owner;
    m_iconData.callbackMessage = callbackMessage;
    m_iconData.tip = tip.substr(0, TIP_LIMIT);
    m_iconData.icon = m_icons[0];

    // Some hosts only offer the icon's menu; its one entry does what a double-click does.
    m_menu = std::make_unique<QMenu>();
    m_showAction = m_menu->addAction(QStringLiteral("&Show Tolvar"));
    QObject::connect(m_showAction, &QAction::triggered, m_menu.get(),
                     [this] { notifyOwner(WM_LBUTTONDBLCLK); });
    if (!m_enabled)
        return;

    m_reportsDoubleClick = platform::gui::trayReportsDoubleClick();
    m_icon = std::make_unique<QSystemTrayIcon>(m_iconData.icon);
    m_icon->setToolTip(
        QString::fromLatin1(m_iconData.tip.data(), qsizetype(m_iconData.tip.size())));
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                     [this](QSystemTrayIcon::ActivationReason reason) { onActivated(reason); });
    m_icon->show();
}

CTrayNot::~CTrayNot() {
    if (m_enabled && m_icon)
        m_icon->hide();
}

void CTrayNot::setIcon(int state) {
    m_state = state;
    if (!m_enabled || state < 0 || state >= int(m_icons.size()))
        return;
    m_iconData.icon = m_icons[std::size_t(state)];
    m_icon->setIcon(m_iconData.icon);
}

std::intptr_t CTrayNot::mouseMessage(QSystemTrayIcon::ActivationReason reason,
                                     bool hostReportsDoubleClick) {
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        return WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Trigger:
        // Where a click is all the host ever reports, it is the user's way of asking for the
        // window, which the window knows as the double-click.
        return hostReportsDoubleClick ? WM_LBUTTONDOWN : WM_LBUTTONDBLCLK;
    case QSystemTrayIcon::Context:
        return WM_RBUTTONUP;
    case QSystemTrayIcon::MiddleClick:
        return WM_MBUTTONUP;
    case QSystemTrayIcon::Unknown:
        break;
    }
    return 0;
}

void CTrayNot::onActivated(QSystemTrayIcon::ActivationReason reason) {
    if (const std::intptr_t message = mouseMessage(reason, m_reportsDoubleClick))
        notifyOwner(message);
}

void CTrayNot::notifyOwner(std::intptr_t mouseMessage) {
    if (m_iconData.owner)
        platform::sendMessage(m_iconData.owner, m_iconData.callbackMessage, 0, mouseMessage);
}
