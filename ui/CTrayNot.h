#pragma once
// The notification-area icon: added with the window, switched between its two states, removed
// when destroyed. It knows nothing of the window: a request for the window (a double-click, or
// the one click a host reports instead, or its menu entry) is the signal activationRequested.

#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <array>
#include <memory>
#include <string>

class QAction;
class QMenu;

class CTrayNot : public QObject {
    Q_OBJECT
public:
    using IconTable = std::array<QIcon, 2>;

    // `icons` stays the owner's and must outlive the tray icon.
    CTrayNot(const std::string& tip, const IconTable& icons, QObject* parent = nullptr);
    ~CTrayNot() override;
    CTrayNot(const CTrayNot&) = delete;
    CTrayNot& operator=(const CTrayNot&) = delete;

    void setIcon(int state);
    // The state last set (0 at first), also without a notification area.
    int state() const { return m_state; }
    // The desktop has a notification area: the icon is shown.
    bool enabled() const { return m_enabled; }

    // An activation of the icon asks for the window: a double-click does, and so does a click
    // on hosts that never report double-clicks.
    static bool asksForWindow(QSystemTrayIcon::ActivationReason reason,
                              bool hostReportsDoubleClick);
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // The entry of the icon's own menu that brings the window back.
    QAction* showWindowAction() const { return m_showAction; }

    struct IconData {
        unsigned id = 0;
        QIcon icon;
        std::string tip; // at most TIP_LIMIT characters
    };
    static constexpr std::size_t TIP_LIMIT = 127;

Q_SIGNALS:
    void activationRequested();

private:
    bool m_enabled;
    IconData m_iconData;
    const IconTable& m_icons;
    int m_state = 0;
    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction* m_showAction = nullptr;
    bool m_reportsDoubleClick = true;
};
