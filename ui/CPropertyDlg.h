#pragma once
// The Properties dialog: every setting but the ask-answer script, with a connection test that
// lets the driver manager complete the connection string and a router test that shows the
// router's first answer. It reads and writes the settings store only; OK stores, Cancel does not.

#include "app/Settings.h"
#include "platform/gui/TemplateDialog.h"
#include "resources/DialogTemplates.h"

#include <chrono>
#include <cstdint>
#include <string>

class CPropertyDlg : public platform::gui::TemplateDialog {
    Q_OBJECT
public:
    static constexpr int ASK_TIME_MIN = settings::ROUTER_ASK_TIME.min;
    static constexpr int ASK_TIME_MAX = settings::ROUTER_ASK_TIME.max;
    // Most bytes the router test takes of the answer.
    static constexpr std::size_t ROUTER_ANSWER_LIMIT = 1023;

    explicit CPropertyDlg(QWidget* parent = nullptr);

    // Moves the six text members into their fields, or (`toMembers`) the fields into the members.
    void DoDataExchange(bool toMembers);
    // Fills the fields from the settings store. Runs by itself when the dialog is first shown.
    bool OnInitDialog();
    // Stores every value and closes with result OK.
    void OnOK();
    void onConnect();
    void onTestRouter();
    void onFieldChange();

    // The router test's wait between its sends and its one receive (2000 ms), and the limits of
    // its connect and receive (5 s each). Tests shorten them.
    static void setTestRouterPause(std::chrono::milliseconds pause);
    static void setTestRouterConnectTimeout(std::chrono::milliseconds timeout);
    static void setTestRouterReceiveTimeout(std::chrono::milliseconds timeout);

    std::string m_connectString;
    std::string m_routerIp;
    std::string m_dbUser;
    std::string m_dbUserPassword;
    std::string m_routerPassword;
    std::string m_routerSecret;
    bool m_resolveDns = false;
    std::int32_t m_askTime = 0;

protected:
    void onOk() override { OnOK(); }
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onCommand(int id);
    void onEditChanged(int id);
    // The router's answer, shown by Test Router, and its going when the user turns elsewhere.
    void layOutAnswer();
    void hideAnswer();

    bool m_initialised = false;
    bool m_exchanging = false;
};
