#include "ui/CPropertyDlg.h"

#include "app/DatabaseTest.h"
#include "app/Settings.h"
#include "platform/BackgroundJob.h"
#include "platform/OdbcPromptWindow.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "router/RouterTest.h"
#include "ui/SaveFailure.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace {

using std::chrono::milliseconds;

milliseconds s_testRouterPause{2000};
milliseconds s_testRouterConnectTimeout{5000};
milliseconds s_testRouterReceiveTimeout{5000};

// atoi's reading (leading white space, a sign, the digits up to the first other character, 0 when
// there are none), except that a number too long for an int saturates instead of wrapping
// around: "4294967301" must not come out as 5.
std::int32_t leadingInteger(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t LIMIT = std::int64_t{1} << 32;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min(value * 10 + (text[i] - '0'), LIMIT);
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The field's value as the store holds it, into its member.
void loadField(CPropertyDlg& dialog, const PropertyField& f) {
    switch (f.kind) {
    case PropertyField::Kind::Text:
        dialog.*f.text = settings::dialogText(*f.textKey);
        break;
    case PropertyField::Kind::Flag:
        dialog.*f.flag = settings::isOn(*f.flagKey);
        break;
    case PropertyField::Kind::Number:
        // Stored as unsigned; a negative number written into the store must count as below the
        // lower limit.
        dialog.*f.number = settings::clamped(
            *f.numberKey, static_cast<std::int32_t>(settings::storedInt(*f.numberKey)));
        break;
    }
}

// The field's control into its member (for a text field the exchange has done that), and the
// member into the store.
bool saveField(CPropertyDlg& dialog, const PropertyField& f) {
    switch (f.kind) {
    case PropertyField::Kind::Text:
        return settings::writeText(*f.textKey, dialog.*f.text);
    case PropertyField::Kind::Flag:
        dialog.*f.flag = dialog.isChecked(f.id);
        return settings::writeFlag(*f.flagKey, dialog.*f.flag);
    case PropertyField::Kind::Number:
        dialog.*f.number = settings::clamped(*f.numberKey, leadingInteger(dialog.text(f.id)));
        return settings::writeInt(*f.numberKey, dialog.*f.number);
    }
    return false;
}

} // namespace

CPropertyDlg::CPropertyDlg(QWidget* parent)
    : TemplateDialog(dialogTemplate(IDD_PROPERTIES), parent) {
    connect(this, &TemplateDialog::commandClicked, this, &CPropertyDlg::onCommand);
    connect(this, &TemplateDialog::editChanged, this, &CPropertyDlg::onEditChanged);
    // The answer has no label: a screen reader names it after the test that fills it.
    if (QWidget* answer = control(IDC_ROUTER_ANSWER))
        answer->setAccessibleName(QStringLiteral("Router answer"));
    layOutAnswer();
}

CPropertyDlg::~CPropertyDlg() {
    // The answer of a test that still waits is dropped with the job; the router test ends at
    // once, a driver's connect when its login time-out says so.
    if (m_routerTest)
        m_routerTest->requestStop();
    if (m_job)
        endWait();
}

bool CPropertyDlg::waiting() const {
    return m_job != nullptr;
}

void CPropertyDlg::beginWait() {
    for (int id : {IDC_CONNECT, IDC_TEST_ROUTER})
        if (QWidget* button = control(id))
            button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::BusyCursor);
}

void CPropertyDlg::endWait() {
    m_job.reset();
    m_routerTest.reset();
    QApplication::restoreOverrideCursor();
    for (int id : {IDC_CONNECT, IDC_TEST_ROUTER})
        if (QWidget* button = control(id))
            button->setEnabled(true);
}

void CPropertyDlg::layOutAnswer() {
    // The answer lies over the database login and the connection string, and its top right
    // corner under the Connect button, which stays on top and usable. Its text and its scroll bar
    // start below the button, so that the button hides neither of them. The answer itself makes
    // way as soon as the user turns to what it covers: a field under it takes the focus, any
    // field is edited, or Connect is pressed.
    auto* answer = controlAs<QPlainTextEdit>(IDC_ROUTER_ANSWER);
    QWidget* connectButton = control(IDC_CONNECT);
    if (!answer || !connectButton)
        return;
    const QRect box = answer->geometry();
    const QRect button = connectButton->geometry();
    if (!box.intersects(button))
        return;
    const int gap = mapDialogRect(0, 0, 0, 2).height();
    const int below = button.bottom() + 1 + gap - box.top() - answer->frameWidth();
    // The band above the text takes the text's own background, so the box keeps one face.
    answer->setBackgroundRole(QPalette::Base);
    answer->setAutoFillBackground(true);
    setTextMargins(IDC_ROUTER_ANSWER, QMargins(0, below, 0, 0));
    auto* spacer = new QWidget(answer);
    spacer->setFixedHeight(below);
    answer->addScrollBarWidget(spacer, Qt::AlignTop);
    for (int id : {IDC_DB_USER, IDC_DB_USER_PASSWORD, IDC_CONNECT_STRING})
        if (QWidget* field = control(id))
            field->installEventFilter(this);
}

void CPropertyDlg::hideAnswer() {
    if (QWidget* answer = control(IDC_ROUTER_ANSWER))
        answer->hide();
}

bool CPropertyDlg::eventFilter(QObject* watched, QEvent* event) {
    // The user turns to a field under the answer (Tab, a click): the answer makes way for it.
    // The focus coming back with the window is no such turn.
    if (event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            hideAnswer();
    }
    return TemplateDialog::eventFilter(watched, event);
}

void CPropertyDlg::setTestRouterPause(milliseconds pause) {
    s_testRouterPause = pause;
}

void CPropertyDlg::setTestRouterConnectTimeout(milliseconds timeout) {
    s_testRouterConnectTimeout = timeout;
}

void CPropertyDlg::setTestRouterReceiveTimeout(milliseconds timeout) {
    s_testRouterReceiveTimeout = timeout;
}

void CPropertyDlg::DoDataExchange(bool toMembers) {
    // Filling one field must not let its change handler read the others back half-filled.
    const bool wasExchanging = std::exchange(m_exchanging, true);
    for (const PropertyField& f : PROPERTY_FIELDS) {
        if (f.kind != PropertyField::Kind::Text)
            continue;
        if (toMembers)
            this->*f.text = text(f.id);
        else
            setText(f.id, this->*f.text);
    }
    m_exchanging = wasExchanging;
}

bool CPropertyDlg::OnInitDialog() {
    m_initialised = true;
    for (const PropertyField& f : PROPERTY_FIELDS)
        loadField(*this, f);
    DoDataExchange(false);
    for (const PropertyField& f : PROPERTY_FIELDS) {
        if (f.kind == PropertyField::Kind::Flag && this->*f.flag)
            setChecked(f.id, true);
        else if (f.kind == PropertyField::Kind::Number)
            setText(f.id, std::to_string(this->*f.number));
    }
    return true;
}

void CPropertyDlg::showEvent(QShowEvent* e) {
    if (!m_initialised)
        OnInitDialog();
    TemplateDialog::showEvent(e);
}

void CPropertyDlg::OnOK() {
    DoDataExchange(true);
    // A line break cannot be stored (a value is one line of the store): saying so beats saving
    // the rest and dropping the one value the user just pasted.
    for (const PropertyField& f : PROPERTY_FIELDS) {
        if (f.kind != PropertyField::Kind::Text ||
            (this->*f.text).find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos)
            continue;
        platform::gui::messageBox(this,
                                  std::string("The field \"") + f.name +
                                      "\" holds a line break, which cannot be saved. Remove it "
                                      "and press OK again.",
                                  "Tolvar", platform::gui::MessageIcon::Error);
        if (QWidget* field = control(f.id))
            field->setFocus();
        return;
    }
    // In the table's order, up to the first write that fails.
    const bool saved = std::all_of(std::begin(PROPERTY_FIELDS), std::end(PROPERTY_FIELDS),
                                   [this](const PropertyField& f) { return saveField(*this, f); });
    if (!saved) {
        showSaveFailure(this);
        return;
    }
    DoDataExchange(true);
    accept();
}

void CPropertyDlg::onConnect() {
    if (waiting())
        return;
    // Connect's result is the connection string, which the answer covers.
    hideAnswer();
    DoDataExchange(true);
    const std::string entered = m_connectString;
    const auto window = static_cast<std::uintptr_t>(winId());
    // The driver manager's prompt draws widgets: with one, the connect stays on this thread.
    if (platform::OdbcPromptWindow::promptConfigured()) {
        showConnectResult(testDatabase(entered, window), entered);
        Q_EMIT answered();
        return;
    }
    beginWait();
    // The window reaches a prompt plug-in only: without one it is never looked at.
    m_job = std::make_unique<platform::BackgroundJob>(this, [this, entered, window] {
        DatabaseTestResult result = testDatabase(entered, window);
        return std::function<void()>([this, result = std::move(result), entered] {
            endWait();
            showConnectResult(result, entered);
            Q_EMIT answered();
        });
    });
}

void CPropertyDlg::showConnectResult(const DatabaseTestResult& result, const std::string& entered) {
    if (!result.connected) {
        // After a cancelled prompt the caption is the connection string.
        platform::gui::messageBox(this, result.shown, result.cancelled ? entered : "Tolvar",
                                  platform::gui::MessageIcon::Error);
        return;
    }
    m_connectString = result.shown;
    DoDataExchange(false);
}

void CPropertyDlg::onTestRouter() {
    if (waiting())
        return;
    RouterTestRequest request;
    request.routerIp = m_routerIp;
    request.routerPassword = m_routerPassword;
    // Over SSH the login is SSH's, with the poll's stored SSH settings.
    request.sshLogin = settings::sshLogin();
    request.pause = s_testRouterPause;
    request.receiveTimeout = s_testRouterReceiveTimeout;
    request.connectTimeoutSeconds = static_cast<int>(
        std::chrono::ceil<std::chrono::seconds>(s_testRouterConnectTimeout).count());
    m_routerTest = std::make_shared<RouterTest>(std::move(request));
    beginWait();
    m_job = std::make_unique<platform::BackgroundJob>(this, [this, test = m_routerTest] {
        RouterTestResult result = test->run();
        return std::function<void()>([this, result = std::move(result)] {
            endWait();
            if (!result.stopped)
                showRouterAnswer(result.shown);
            Q_EMIT answered();
        });
    });
}

void CPropertyDlg::showRouterAnswer(const std::string& answer) {
    if (QWidget* field = control(IDC_ROUTER_ANSWER)) {
        field->show();
        field->raise();
    }
    if (QWidget* connectButton = control(IDC_CONNECT))
        connectButton->raise();
    setText(IDC_ROUTER_ANSWER, answer);
}

void CPropertyDlg::onFieldChange() {
    if (m_exchanging)
        return;
    DoDataExchange(true);
}

void CPropertyDlg::onCommand(int id) {
    switch (id) {
    case IDC_CONNECT:
        onConnect();
        break;
    case IDC_TEST_ROUTER:
        onTestRouter();
        break;
    default:
        break;
    }
}

void CPropertyDlg::onEditChanged(int id) {
    // The answer was of the values as they were: an edit makes it stale, and it makes way.
    hideAnswer();
    for (const PropertyField& f : PROPERTY_FIELDS)
        if (f.id == id && f.onEdit == PropertyField::OnEdit::MoveFields)
            onFieldChange();
}
