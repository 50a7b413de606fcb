#pragma once
// The notification-area icon: added with the window, switched between its two states, removed
// when destroyed. Mouse events over it reach the owner window as WM_TRAYICON notifications whose
// lParam is the mouse message (WM_LBUTTONDBLCLK for a double-click).

#include <QIcon>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

class QMenu;

inline constexpr std::intptr_t WM_LBUTTONDOWN = 513;
inline constexpr std::intptr_t WM_LBUTTONDBLCLK = 515;
inline constexpr std::intptr_t WM_RBUTTONUP = 517;
inline constexpr std::intptr_t WM_MBUTTONUP = 520;

class CTrayNot {
public:
    using IconTable = std::array<QIcon, 2>;

    // `icons` stays the owner's and must outlive the tray icon.
    CTrayNot(QWidget* owner, int callbackMessage, const std::string& tip, const IconTable& icons);
    virtual ~CTrayNot();
    CTrayNot(const CTrayNot&) = delete;
    CTrayNot& operator=(const CTrayNot&) = delete;

    void setIcon(int state);

    // The mouse message an activation of the icon stands for, or 0 for none.
    static std::intptr_t mouseMessage(QSystemTrayIcon::ActivationReason reason,
                                      bool hostReportsDoubleClick);
    // An activation of the icon: tells the owner.
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    // The entry of the icon's own menu that brings the window back.
    QAction* showWindowAction() const { return m_showAction; }

    struct IconData {
        QPointer<QWidget> owner;
        unsigned id = 0;
        int callbackMessage = 0;
        QIcon icon;
        std::string tip; // at most TIP_LIMIT characters
    };
    static constexpr std::size_t TIP_LIMIT = 127;

    bool m_enabled;
    IconData m_iconData;
    const IconTable& m_icons;
    int m_state = 0;

private:
    void notifyOwner(std::intptr_t mouseMessage);

    // The menu outlives the icon that shows it.
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction* m_showAction = nullptr;
    bool m_reportsDoubleClick = true;
};
