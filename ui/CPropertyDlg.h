#pragma once
// The Properties dialog: every setting but the ask-answer script, with a connection test that
// lets the driver manager complete the connection string and a router test that shows the
// router's first answer. It reads and writes the settings store only; OK stores, Cancel does not.

#include "app/DatabaseTest.h"
#include "app/Settings.h"
#include "platform/gui/TemplateDialog.h"
#include "resources/DialogTemplates.h"
#include "ui/PropertyField.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class RouterTest;

namespace platform {
class BackgroundJob;
}

class CPropertyDlg : public platform::gui::TemplateDialog {
    Q_OBJECT
public:
    explicit CPropertyDlg(QWidget* parent = nullptr);
    // A test that still waits ends, and its answer is dropped.
    ~CPropertyDlg() override;

    // Moves the text members into their fields, or (`toMembers`) the fields into the members.
    void DoDataExchange(bool toMembers);
    // Fills the fields from the settings store. Runs by itself when the dialog is first shown.
    bool OnInitDialog();
    // Stores every value and closes with result OK.
    void OnOK();
    // Both tests run on a thread of their own and show their result when it comes; until then
    // the cursor is busy and both buttons are disabled. Connect stays on this thread when the
    // driver manager has a prompt, which draws widgets.
    void onConnect();
    void onTestRouter();
    void onFieldChange();
    // A test runs.
    bool waiting() const;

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

Q_SIGNALS:
    // A test's result has been shown.
    void answered();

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
    void showRouterAnswer(const std::string& answer);

    void showConnectResult(const DatabaseTestResult& result, const std::string& entered);
    void beginWait();
    void endWait();

    std::shared_ptr<RouterTest> m_routerTest;
    std::unique_ptr<platform::BackgroundJob> m_job;

    bool m_initialised = false;
    bool m_exchanging = false;
};

// The whole dialog: what it reads from the store, the exchange with the controls, what OK checks
// and what it writes, each in this order.
inline constexpr PropertyField PROPERTY_FIELDS[] = {
    textField(IDC_CONNECT_STRING, settings::CONNECT_STRING, &CPropertyDlg::m_connectString,
              "ODBC connection string"),
    textField(IDC_ROUTER_IP, settings::IP_ROUTER, &CPropertyDlg::m_routerIp, "Router IP",
              PropertyField::OnEdit::MoveFields),
    textField(IDC_DB_USER_PASSWORD, settings::DB_USER_PASSWORD, &CPropertyDlg::m_dbUserPassword,
              "dbUserPassword"),
    textField(IDC_DB_USER, settings::DB_USER, &CPropertyDlg::m_dbUser, "dbUser"),
    textField(IDC_ROUTER_PASSWORD, settings::ROUTER_PASSWORD, &CPropertyDlg::m_routerPassword,
              "Password", PropertyField::OnEdit::MoveFields),
    textField(IDC_ROUTER_SECRET, settings::ROUTER_SECRET, &CPropertyDlg::m_routerSecret, "Secret",
              PropertyField::OnEdit::MoveFields),
    flagField(IDC_RESOLVE_DNS, settings::IP_RESOLVE_DNS, &CPropertyDlg::m_resolveDns),
    numberField(IDC_ASK_TIME, settings::ROUTER_ASK_TIME, &CPropertyDlg::m_askTime,
                PropertyField::OnEdit::MoveFields),
};
