// The Properties dialog on real widgets (offscreen): what it shows of the store, what OK stores
// and Cancel does not, Connect through the real ODBC drivers, and Test Router against the router
// simulator on loopback.

#include "platform/BackgroundJob.h"
#include "platform/OdbcConnection.h"
#include "platform/OdbcPromptWindow.h"
#include "platform/SettingsStore.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "tests/support/SilentListeners.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/WidgetApp.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"
#include "ui/CPropertyDlg.h"

#include "tests/support/Files.h"
#include "tests/support/Ports.h"
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using platform::gui::MessageBox;
using platform::gui::MessageIcon;
using testsupport::TempDir;

namespace {

using testsupport::closedPort;
using testsupport::readFile;

// Text as a user types it into the field, one character at a time, at the cursor and through the
// field's validator. (Synthetic key events would make Qt 6.4 create a keyboard device of its own
// that crashes the program at exit.)
void type(QWidget* field, const std::string& text) {
    // The cast gives null for anything but a QLineEdit, so the connection string, a
    // QPlainTextEdit, cannot be filled this way. ASSERT_NE leaves this helper alone; the calling
    // test carries on and fails at its end.
    auto* edit = qobject_cast<QLineEdit*>(field);
    ASSERT_NE(edit, nullptr);
    // What the field already holds stays: the characters go in at the cursor. Tests that need a
    // fresh value clear a filled field first. One character at a time means the validator meets
    // each intermediate text, "1", "10", "10." and so on, as it would with a real user.
    for (const char c : text)
        edit->insert(QString::fromLatin1(&c, 1));
}

// Lets the event loop run until the test under way (Test Router, Connect) has shown its answer.
void waitForAnswer(CPropertyDlg& d) {
    // WaitForMoreEvents blocks until some event arrives. The 10 ms tick makes sure one does, so
    // that the deadline is looked at even when the job stays quiet.
    QTimer wake;
    wake.start(10);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (d.waiting() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // The loop ends for either of two reasons, an answer or the deadline; this tells them apart.
    ASSERT_FALSE(d.waiting()) << "no answer within 60 s";
    // The answer is shown by a call queued behind the job's end.
    QCoreApplication::processEvents();
}
void testRouter(CPropertyDlg& d) {
    // The handler only starts the job and returns while it runs, so the answer box may be read
    // only after the wait.
    d.onTestRouter();
    waitForAnswer(d);
}
void connectNow(CPropertyDlg& d) {
    // The wait ends at once if the handler did the whole connect itself, as it does with a
    // driver-manager prompt configured.
    d.onConnect();
    waitForAnswer(d);
}

// Gives each test a store of its own in a temporary folder, message boxes that are recorded
// instead of shown, and short router waits. gtest builds a new fixture object per test, so nothing
// stored by one test is seen by the next.
class PropertiesTest : public ::testing::Test {
protected:
    // The order matters: widgets need the application object first, and the store must point into
    // the temporary folder before a dialog or store() reads it.
    void SetUp() override {
        testsupport::widgetApp();
        platform::SettingsStore::setInstancePath(storePath());
        MessageBox::setNonInteractive(true);
        // The record of shown boxes is static and outlives a test, while many tests expect an
        // exact count.
        MessageBox::clearShown();
        // The three waits are static too. With a pause of 100 ms the dialog reports "No answer
        // within 0.1 s", a text several tests compare word for word.
        CPropertyDlg::setTestRouterPause(100ms);
        CPropertyDlg::setTestRouterConnectTimeout(2s);
        CPropertyDlg::setTestRouterReceiveTimeout(200ms);
    }
    // Puts the waits back for whatever runs next in this process, also after tests that set their
    // own longer ones in the body.
    void TearDown() override {
        CPropertyDlg::setTestRouterPause(2000ms);
        CPropertyDlg::setTestRouterConnectTimeout(5000ms);
        CPropertyDlg::setTestRouterReceiveTimeout(5000ms);
    }

    // The "config" folder is not created here. It comes into being with the first write, which is
    // why a missing file proves that nothing was stored.
    std::filesystem::path storePath() const { return dir.path() / "config" / "tolvar.ini"; }
    platform::SettingsStore& store() { return platform::SettingsStore::instance(); }
    // The store's non-blank lines, in the order the keys were first written.
    std::vector<std::string> storedLines() const {
        // Reads the file itself and not through the store, so that section headers and the order
        // of the keys can be checked as well as the values.
        std::vector<std::string> lines;
        std::istringstream in(readFile(storePath()));
        for (std::string line; std::getline(in, line);) {
            // getline cuts at the line feed and leaves the carriage return of a CRLF line. It goes
            // before the test for emptiness, so that a line holding nothing else counts as blank.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                lines.push_back(line);
        }
        return lines;
    }
    std::string stored(const std::string& section, const std::string& key) {
        // The default tells a key that is absent from one stored with an empty value; both would
        // otherwise read as "".
        return store().getProfileString(section, key, "<missing>");
    }

    // A shown dialog; showing it ran OnInitDialog.
    std::unique_ptr<CPropertyDlg> openDialog() {
        // Uses show() and not exec(), which would block in its own event loop until the dialog
        // closed. The caller owns the dialog and drives it directly.
        auto d = std::make_unique<CPropertyDlg>();
        d->show();
        return d;
    }

    // Declared in the fixture so that the folder outlasts the dialogs a test opens as local
    // variables.
    TempDir dir;
};

TEST_F(PropertiesTest, EmptyStoreShowsEmptyFieldsAndTheDefaultInterval) {
    auto d = openDialog();
    for (const int id : {IDC_CONNECT_STRING, IDC_ROUTER_IP, IDC_DB_USER, IDC_DB_USER_PASSWORD,
                         IDC_ROUTER_PASSWORD, IDC_ROUTER_SECRET})
        EXPECT_EQ(d->text(id), "") << id;
    EXPECT_FALSE(d->isChecked(IDC_RESOLVE_DNS));
    EXPECT_EQ(d->text(IDC_ASK_TIME), "180");
    // The default reaches the member as well as the edit field, without the user touching
    // anything.
    EXPECT_EQ(d->m_askTime, 180);
    EXPECT_FALSE(d->control(IDC_ROUTER_ANSWER)->isVisible());
    // Opening the dialog must only read: showing the default of 180 may not write it to the store.
    EXPECT_FALSE(std::filesystem::exists(storePath()));
}

TEST_F(PropertiesTest, ShowsEveryStoredValueInItsField) {
    // Stored before the dialog opens, because the fields are filled while it is being shown.
    store().writeProfileString("Database", "ConnectString", "DSN=acct;DATABASE=traffic");
    store().writeProfileString("Global", "IProuter", "10.0.0.1");
    store().writeProfileString("Global", "DbUser", "ops");
    store().writeProfileString("Global", "DbUserPassword", "dbpw");
    store().writeProfileString("Global", "RouterPassword", "cisco");
    store().writeProfileString("Global", "RouterSecret", "class");
    // A ticked box and 300 seconds both differ from what an empty store shows, unticked and 180,
    // so the checks below cannot pass on defaults.
    store().writeProfileInt("Global", "IPresolveDNS", 1);
    store().writeProfileInt("Global", "RouterAskTime", 300);
    auto d = openDialog();
    EXPECT_EQ(d->text(IDC_CONNECT_STRING), "DSN=acct;DATABASE=traffic");
    EXPECT_EQ(d->text(IDC_ROUTER_IP), "10.0.0.1");
    EXPECT_EQ(d->text(IDC_DB_USER), "ops");
    EXPECT_EQ(d->text(IDC_DB_USER_PASSWORD), "dbpw");
    EXPECT_EQ(d->text(IDC_ROUTER_PASSWORD), "cisco");
    EXPECT_EQ(d->text(IDC_ROUTER_SECRET), "class");
    EXPECT_TRUE(d->isChecked(IDC_RESOLVE_DNS));
    EXPECT_EQ(d->text(IDC_ASK_TIME), "300");
}

TEST_F(PropertiesTest, PasswordsAreMasked) {
    auto d = openDialog();
    for (const int id : {IDC_DB_USER_PASSWORD, IDC_ROUTER_PASSWORD, IDC_ROUTER_SECRET})
        EXPECT_EQ(d->controlAs<QLineEdit>(id)->echoMode(), QLineEdit::Password) << id;
    // The counterpart: readable fields must not end up masked along with the secrets.
    for (const int id : {IDC_ROUTER_IP, IDC_DB_USER, IDC_ASK_TIME})
        EXPECT_EQ(d->controlAs<QLineEdit>(id)->echoMode(), QLineEdit::Normal) << id;
}

TEST_F(PropertiesTest, ExecFillsTheFieldsBeforeTheUserSeesThem) {
    // The main window runs the dialog with exec() alone.
    store().writeProfileString("Global", "IProuter", "gw1");
    CPropertyDlg d;
    std::string shown;
    // exec() blocks, so the check has to run inside its event loop. A zero timer fires on the
    // loop's first chance, after the dialog was set up; it copies the text out and then closes the
    // dialog, without which exec() would not return.
    QTimer::singleShot(0, &d, [&] {
        shown = d.text(IDC_ROUTER_IP);
        d.reject();
    });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    EXPECT_EQ(shown, "gw1");
}

// The interval as it stands in the store, and as the field shows it; the second is also what OK
// writes back.
struct StoredInterval {
    const char* stored;
    const char* shown;
};

TEST_F(PropertiesTest, StoredIntervalIsShownWithinItsLimitsAndStoredOnlyOnOk) {
    // The limits are 10 and 3600. 3601 comes down to 3600 and 5 goes up to 10. Values past a
    // signed 32-bit int give what wrapping gives: 4294967295 counts as -1 and 2147483648 as the
    // lowest int, so both end at 10, while 2147483647 still fits and ends at 3600.
    const StoredInterval cases[] = {
        {"5", "10"},          {"10", "10"},           {"3600", "3600"}, {"3601", "3600"},
        {"100000", "3600"},   {"-5", "10"},           {"0", "10"},      {"4294967295", "10"},
        {"2147483648", "10"}, {"2147483647", "3600"}, {"600", "600"},
    };
    // Each value goes through two dialogs: one is cancelled and must leave the store as it was,
    // the other is accepted and must store the limited value.
    for (const auto& c : cases) {
        store().writeProfileString("Global", "RouterAskTime", c.stored);
        auto d = openDialog();
        EXPECT_EQ(d->text(IDC_ASK_TIME), c.shown) << "stored " << c.stored;
        // Showing a limited value does not correct the store; that waits for OK.
        EXPECT_EQ(stored("Global", "RouterAskTime"), c.stored);
        d->reject();
        EXPECT_EQ(stored("Global", "RouterAskTime"), c.stored);
        // The new dialog is built before the assignment destroys the old one, so for a moment both
        // exist.
        d = openDialog();
        d->OnOK();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        EXPECT_EQ(stored("Global", "RouterAskTime"), c.shown) << "stored " << c.stored;
    }
}

TEST_F(PropertiesTest, OnlyOneTicksTheResolveBoxAndOkStoresOneOrZero) {
    // Being non-zero is not enough: 2 and -1 leave the box unticked just as 0 and text do. OK then
    // stores what the box shows, so a stored 2 turns into 0.
    const struct {
        const char* stored;
        bool ticked;
        const char* afterOk;
    } cases[] = {{"1", true, "1"},
                 {"2", false, "0"},
                 {"0", false, "0"},
                 {"-1", false, "0"},
                 {"abc", false, "0"}};
    for (const auto& c : cases) {
        store().writeProfileString("Global", "IPresolveDNS", c.stored);
        auto d = openDialog();
        EXPECT_EQ(d->isChecked(IDC_RESOLVE_DNS), c.ticked) << c.stored;
        d->OnOK();
        EXPECT_EQ(stored("Global", "IPresolveDNS"), c.afterOk) << c.stored;
    }
}

TEST_F(PropertiesTest, ClickingTheResolveBoxDecidesWhatOkStores) {
    auto d = openDialog();
    d->controlAs<QAbstractButton>(IDC_RESOLVE_DNS)->click();
    EXPECT_TRUE(d->isChecked(IDC_RESOLVE_DNS));
    d->OnOK();
    EXPECT_EQ(stored("Global", "IPresolveDNS"), "1");
    // The second dialog starts from the stored 1, so its click unticks the box. Together the two
    // halves cover both directions.
    d = openDialog();
    d->controlAs<QAbstractButton>(IDC_RESOLVE_DNS)->click();
    d->OnOK();
    EXPECT_EQ(stored("Global", "IPresolveDNS"), "0");
}

// The text in the field when OK is pressed, and the number that must then be in the store and in
// the dialog's member.
struct TypedInterval {
    const char* typed;
    const char* stored;
};

TEST_F(PropertiesTest, OkReadsTheIntervalAsAtoiAndLimitsIt) {
    // Reading skips leading blanks, takes a sign and stops at the first character that is no
    // digit: " 42abc" gives 42 and "4 2" gives 4, which the lower limit lifts to 10. "- 5" has a
    // blank after its sign, gives 0 and ends at 10 as well. No text is refused; OK goes through
    // for every row.
    const TypedInterval cases[] = {
        {"", "10"},
        {"abc", "10"},
        {"-20", "10"},
        {"9", "10"},
        {"10", "10"},
        {"42", "42"},
        {" 42abc", "42"},
        {"\t+77", "77"},
        {"3600", "3600"},
        {"3601", "3600"},
        {"5000", "3600"},
        {"0042", "42"},
        {"4 2", "10"},
        {"- 5", "10"},
        // Too long for an int: saturates instead of wrapping around to a small number.
        {"4294967301", "3600"},
        {"99999999999999999999", "3600"},
        {"-4294967296", "10"},
    };
    for (const auto& c : cases) {
        auto d = openDialog();
        d->setText(IDC_ASK_TIME, c.typed);
        d->OnOK();
        EXPECT_EQ(stored("Global", "RouterAskTime"), c.stored) << "typed '" << c.typed << "'";
        // The member follows the limited value, not the typed one, so code that reads the dialog
        // after OK sees what was stored.
        EXPECT_EQ(std::to_string(d->m_askTime), c.stored);
    }
}

TEST_F(PropertiesTest, OkStoresEveryFieldInItsOrderAndCancelNothing) {
    auto d = openDialog();
    // Two of the values hold '=' and ';' themselves. They have to be written as they are, without
    // quoting or cutting, as the expected lines below show.
    const std::pair<int, std::string> typed[] = {{IDC_CONNECT_STRING, "DSN=acct;DATABASE=traffic"},
                                                 {IDC_ROUTER_IP, "10.0.0.1:2323"},
                                                 {IDC_DB_USER, "ops"},
                                                 {IDC_DB_USER_PASSWORD, "db;pw=x"},
                                                 {IDC_ROUTER_PASSWORD, "cisco"},
                                                 {IDC_ROUTER_SECRET, "class"},
                                                 {IDC_ASK_TIME, "240"}};
    for (const auto& [id, text] : typed)
        d->setText(id, text);
    // The store did not exist before, so a file here would mean that cancelling had written
    // something.
    d->reject();
    EXPECT_FALSE(std::filesystem::exists(storePath()));

    d = openDialog();
    for (const auto& [id, text] : typed)
        d->setText(id, text);
    d->OnOK();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // Whole lines are compared, so the order in which OK writes the keys counts too:
    // DbUserPassword comes before DbUser although the fields were filled the other way round. Any
    // change to that order fails here.
    EXPECT_EQ(storedLines(), (std::vector<std::string>{
                                 "[Database]", "ConnectString=DSN=acct;DATABASE=traffic",
                                 "[Global]", "IProuter=10.0.0.1:2323", "DbUserPassword=db;pw=x",
                                 "DbUser=ops", "RouterPassword=cisco", "RouterSecret=class",
                                 "IPresolveDNS=0", "RouterAskTime=240"}));
    // A value with a semicolon also reaches the member uncut.
    EXPECT_EQ(d->m_dbUserPassword, "db;pw=x");
}

TEST_F(PropertiesTest, OkRefusesWhatTheStoreCannotHoldAndStaysOpen) {
    store().writeProfileString("Database", "ConnectString", "DSN=old");
    auto d = openDialog();
    // The store keeps one key per line. Written as it is, this value would end after "DSN=acct;"
    // and its rest would stand as a key of its own named DATABASE.
    d->setText(IDC_CONNECT_STRING, "DSN=acct;\r\nDATABASE=traffic");
    MessageBox::clearShown();
    d->OnOK();
    EXPECT_NE(d->result(), QDialog::Accepted);
    // A cancelled dialog would not have the accepted result either. Only that it is still visible
    // shows that the user can go on and correct the text.
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(MessageBox::lastText().find("\"ODBC connection string\" holds a line break"),
              std::string::npos)
        << MessageBox::lastText();
    // The refusal must come before the old value is touched.
    EXPECT_EQ(stored("Database", "ConnectString"), "DSN=old");
}

TEST_F(PropertiesTest, OkWhoseStoreCannotBeWrittenSaysSoAndStaysOpen) {
    // A directory in the store's place: it exists but is no store, so nothing can be saved.
    std::filesystem::create_directories(storePath());
    auto d = openDialog();
    // The entered value itself is fine, so the message can only come from the failed save.
    d->setText(IDC_DB_USER, "ops");
    MessageBox::clearShown();
    d->OnOK();
    EXPECT_NE(d->result(), QDialog::Accepted);
    // The message has to name the path, so that the user can tell which file is in the way.
    EXPECT_NE(MessageBox::lastText().find("could not be saved to " + storePath().string()),
              std::string::npos)
        << MessageBox::lastText();
}

TEST_F(PropertiesTest, EmptiedFieldsAreStoredEmpty) {
    // Both keys start with a value, so an empty result means it was overwritten. A key that had
    // been removed would read as "<missing>".
    store().writeProfileString("Global", "DbUser", "ops");
    store().writeProfileString("Global", "IProuter", "10.0.0.1");
    auto d = openDialog();
    d->setText(IDC_DB_USER, "");
    d->setText(IDC_ROUTER_IP, "");
    d->OnOK();
    EXPECT_EQ(stored("Global", "DbUser"), "");
    EXPECT_EQ(stored("Global", "IProuter"), "");
}

TEST_F(PropertiesTest, TypingInTheRouterFieldsMovesAllSixFields) {
    auto d = openDialog();
    d->setText(IDC_DB_USER, "ops"); // no change notice of its own
    EXPECT_EQ(d->m_dbUser, "");
    // One change in a router field copies the six text fields to their members together. That is
    // how the user name set above, which had not been picked up yet, arrives now.
    type(d->control(IDC_ROUTER_IP), "10.1.2.3");
    EXPECT_EQ(d->m_routerIp, "10.1.2.3");
    EXPECT_EQ(d->m_dbUser, "ops");
    type(d->control(IDC_ROUTER_PASSWORD), "pw");
    EXPECT_EQ(d->m_routerPassword, "pw");
    type(d->control(IDC_ROUTER_SECRET), "sec");
    EXPECT_EQ(d->m_routerSecret, "sec");
    // Set without a notice, like the user name before; the typing in the interval field below is
    // what carries it over.
    d->setText(IDC_CONNECT_STRING, "DSN=x");
    type(d->control(IDC_ASK_TIME), "5");
    EXPECT_EQ(d->m_connectString, "DSN=x");
    // The interval itself is read only by OK.
    EXPECT_EQ(d->m_askTime, 180);
}

TEST_F(PropertiesTest, TypingInTheDatabaseFieldsAloneMovesNothing) {
    auto d = openDialog();
    // These two fields do not start the copying that the router fields start. Their text stays in
    // the control until another field's change or OK fetches it.
    type(d->control(IDC_DB_USER), "ops");
    type(d->control(IDC_DB_USER_PASSWORD), "pw");
    EXPECT_EQ(d->m_dbUser, "");
    EXPECT_EQ(d->m_dbUserPassword, "");
    EXPECT_EQ(d->text(IDC_DB_USER), "ops");
}

// Every row of the field table, whatever it holds: its control is in the template, shows its
// key as stored, and OK stores what the control then holds.
TEST_F(PropertiesTest, EveryFieldShowsItsKeyAndOkStoresIt) {
    using Kind = PropertyField::Kind;
    // The table is walked three times: to fill the store, to check and change the controls, and to
    // check what OK wrote. A row added to the table is covered without any change here, unless it
    // brings a new kind.
    std::set<int> ids;
    for (const PropertyField& f : PROPERTY_FIELDS) {
        // insert() reports false in `second` for an id that is already in the set. Two rows with
        // one id would share a control and overwrite each other's value.
        EXPECT_TRUE(ids.insert(f.id).second) << "twice in the table: " << f.id;
        // The id is part of the value, so two rows whose keys or controls were swapped show up as
        // a mismatch.
        const std::string value = "v" + std::to_string(f.id);
        // A number is stored at its upper limit, which limiting leaves alone, and later changed to
        // its lower one. A flag starts at 1 and is clicked to 0. Each row thus changes, and a row
        // that OK forgets keeps its old value and fails.
        if (f.kind == Kind::Text)
            store().writeProfileString(f.textKey->section, f.textKey->key, value);
        else if (f.kind == Kind::Flag)
            store().writeProfileInt(f.flagKey->section, f.flagKey->key, 1);
        else
            store().writeProfileInt(f.numberKey->section, f.numberKey->key, f.numberKey->max);
    }
    auto d = openDialog();
    for (const PropertyField& f : PROPERTY_FIELDS) {
        SCOPED_TRACE(f.id);
        const std::string value = "v" + std::to_string(f.id);
        switch (f.kind) {
        case Kind::Text:
            // A text row may use a single-line or a multi-line edit; one of the two casts must
            // find its control.
            ASSERT_TRUE(d->controlAs<QLineEdit>(f.id) || d->controlAs<QPlainTextEdit>(f.id));
            EXPECT_EQ(d->text(f.id), value);
            // The row holds a pointer to the dialog's member, so this reads the member that
            // belongs to the field and checks that it was loaded as well as the control.
            EXPECT_EQ((*d).*f.text, value);
            d->setText(f.id, value + "-typed");
            break;
        case Kind::Flag:
            ASSERT_NE(d->controlAs<QAbstractButton>(f.id), nullptr);
            EXPECT_TRUE(d->isChecked(f.id));
            d->controlAs<QAbstractButton>(f.id)->click();
            break;
        case Kind::Number:
            ASSERT_NE(d->controlAs<QLineEdit>(f.id), nullptr);
            EXPECT_EQ(d->text(f.id), std::to_string(f.numberKey->max));
            d->setText(f.id, std::to_string(f.numberKey->min));
            break;
        }
    }
    d->OnOK();
    // Had OK been refused, each row below would fail for the same reason, so the test stops here.
    ASSERT_EQ(d->result(), QDialog::Accepted);
    for (const PropertyField& f : PROPERTY_FIELDS) {
        SCOPED_TRACE(f.id);
        if (f.kind == Kind::Text)
            EXPECT_EQ(stored(f.textKey->section, f.textKey->key),
                      "v" + std::to_string(f.id) + "-typed");
        else if (f.kind == Kind::Flag)
            EXPECT_EQ(stored(f.flagKey->section, f.flagKey->key), "0");
        else
            EXPECT_EQ(stored(f.numberKey->section, f.numberKey->key),
                      std::to_string(f.numberKey->min));
    }
}

TEST_F(PropertiesTest, TabOrderFollowsTheTemplate) {
    auto d = openDialog();
    // The order in which Tab must visit the controls. It does not follow the groups on screen: OK,
    // Cancel and Connect come between the connection string and the router fields.
    const int order[] = {IDC_DB_USER,     IDC_DB_USER_PASSWORD, IDC_CONNECT_STRING,
                         platform::IDOK,  platform::IDCANCEL,   IDC_CONNECT,
                         IDC_ROUTER_IP,   IDC_ROUTER_PASSWORD,  IDC_ROUTER_SECRET,
                         IDC_TEST_ROUTER, IDC_ASK_TIME,         IDC_RESOLVE_DNS};
    QWidget* w = d->control(order[0]);
    for (std::size_t i = 1; i < std::size(order); ++i) {
        // The focus chain also runs through labels, hidden controls such as the answer box, and
        // inner parts of widgets. Tab passes over them, so the walk skips what takes no Tab focus
        // or is not visible. The chain is a ring, so the search comes round to a usable control.
        do
            w = w->nextInFocusChain();
        while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisible());
        EXPECT_EQ(w, d->control(order[i])) << "after " << order[i - 1];
    }
}

// Connect, through the real drivers.

class ConnectTest : public PropertiesTest {
protected:
    // Connect on a dialog opened over `stored`; what edit IDC_CONNECT_STRING then shows.
    std::string connectWith(const std::string& stored) {
        // Stored first, since the dialog takes the string from the store as it opens. On success
        // the result is the driver's completed string after cleaning; on failure it is `stored`
        // unchanged.
        store().writeProfileString("Database", "ConnectString", stored);
        dialog = openDialog();
        connectNow(*dialog);
        return dialog->text(IDC_CONNECT_STRING);
    }

    // Kept in the fixture so that a test can still look at the members or press OK after
    // connectWith has returned. A second call replaces it.
    std::unique_ptr<CPropertyDlg> dialog;
};

// A data source of the test's own for the cluster, in a private odbc.ini.
class PostgresDsn {
public:
    static constexpr const char* NAME = "tolvar-props";

    // Writes the data source, then points the driver manager at it through ODBCINI. No login is
    // written, so the connection string has to bring one.
    PostgresDsn() {
        const auto& pg = testsupport::postgresInfo();
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete on disk before a driver can read it.
        std::ofstream(m_dir.file("odbc.ini"))
            << "[" << NAME << "]\nDriver=PostgreSQL Unicode\nServername=" << pg.host
            << "\nPort=" << pg.port << "\nDatabase=" << pg.database << "\n";
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // after setenv. An unset variable is remembered as such, to be unset again later.
        if (const char* old = std::getenv("ODBCINI"))
            m_old = old;
        ::setenv("ODBCINI", m_dir.file("odbc.ini").c_str(), 1);
    }
    // Runs before the members are destroyed, so ODBCINI no longer names the private file when its
    // folder object goes.
    ~PostgresDsn() {
        if (m_old)
            ::setenv("ODBCINI", m_old->c_str(), 1);
        else
            ::unsetenv("ODBCINI");
    }
    // A copy would restore the environment a second time, at a moment of its own.
    PostgresDsn(const PostgresDsn&) = delete;
    PostgresDsn& operator=(const PostgresDsn&) = delete;

private:
    TempDir m_dir;
    std::optional<std::string> m_old;
};

TEST_F(ConnectTest, PostgresDataSourceComesBackWithoutLoginAndServer) {
    const auto& pg = testsupport::postgresInfo();
    // Has to stay alive until the last connect below, since the data source can be found only
    // while ODBCINI points at it.
    PostgresDsn dsn;
    const std::string original =
        std::string("DSN=") + PostgresDsn::NAME + ";UID=" + pg.user + ";PWD=" + pg.password;
    const std::string shown = connectWith(original);
    EXPECT_EQ(MessageBox::shownCount(), 0) << MessageBox::lastText();
    // psqlODBC hands back every option it knows, login and server included; those go.
    EXPECT_EQ(shown.rfind(std::string("DSN=") + PostgresDsn::NAME +
                              ";DATABASE=traffic;PORT=" + std::to_string(pg.port) + ";",
                          0),
              0u)
        << shown;
    // %2d is a percent-encoded hyphen. The driver may hand text back in either spelling, so both
    // are looked for.
    for (const char* gone : {";UID=", ";PWD=", ";SERVER=", "tolvar-test", "tolvar%2dtest"})
        EXPECT_EQ(shown.find(gone), std::string::npos) << gone << " in " << shown;
    EXPECT_EQ(dialog->m_connectString, shown);
    // The loader adds the login to what is stored; the server comes from the data source.
    platform::OdbcConnection again;
    // The login is joined on without a separator, so the kept string has to end in a semicolon;
    // otherwise UID would run into the last value.
    EXPECT_NO_THROW(again.open(shown + "UID=" + pg.user + ";PWD=" + pg.password + ";"));

    // Nothing is stored until OK.
    EXPECT_EQ(stored("Database", "ConnectString"), original);
    // Cancelling after a successful Connect drops the completed string from the dialog, and the
    // store keeps what it had.
    dialog->reject();
    EXPECT_EQ(stored("Database", "ConnectString"), original);
}

TEST_F(ConnectTest, PostgresDriverStringKeepsItsServer) {
    // Without a data source the server attribute is the only place that names the server.
    const auto& pg = testsupport::postgresInfo();
    const std::string shown = connectWith(testsupport::postgresConnectionString());
    EXPECT_EQ(MessageBox::shownCount(), 0) << MessageBox::lastText();
    // rfind with 0 as its start can match at the beginning alone, so a result of 0 means "starts
    // with". The same check is used throughout these tests.
    EXPECT_EQ(shown.rfind("DRIVER={PostgreSQL Unicode};DATABASE=traffic;", 0), 0u) << shown;
    // With a data source the server is dropped and here it is kept: dropping it would leave a
    // string that no longer says where to connect.
    EXPECT_NE(shown.find(";SERVER="), std::string::npos) << shown;
    for (const char* gone : {";UID=", ";PWD=", "tolvar-test", "tolvar%2dtest"})
        EXPECT_EQ(shown.find(gone), std::string::npos) << gone << " in " << shown;
    // What is kept, with the login the loader adds, reaches the same server.
    platform::OdbcConnection again;
    EXPECT_NO_THROW(again.open(shown + ";UID=" + pg.user + ";PWD=" + pg.password + ";"));
    dialog->reject();
    EXPECT_EQ(stored("Database", "ConnectString"), testsupport::postgresConnectionString());
}

TEST_F(ConnectTest, OkAfterConnectStoresTheCleanedString) {
    const std::string shown = connectWith(testsupport::postgresConnectionString());
    // A failed Connect leaves the field as it was, and the comparison below would then hold for a
    // string that nothing had cleaned. So the test stops unless Connect succeeded.
    ASSERT_EQ(MessageBox::shownCount(), 0) << MessageBox::lastText();
    dialog->OnOK();
    EXPECT_EQ(stored("Database", "ConnectString"), shown);
}

TEST_F(ConnectTest, PostgresLoginFailureShowsTheDriverText) {
    const std::string original = testsupport::postgresConnectionString("tolvar", "wrong-pw");
    // A failure must not touch the field, so that the user can correct what was entered.
    EXPECT_EQ(connectWith(original), original);
    ASSERT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastIcon(), MessageIcon::Error);
    EXPECT_NE(MessageBox::lastText().find("password authentication failed"), std::string::npos)
        << MessageBox::lastText();
    // The error text is shown on screen, so the password from the string may not appear in it.
    EXPECT_EQ(MessageBox::lastText().find("wrong-pw"), std::string::npos);
    EXPECT_EQ(dialog->m_connectString, original);
}

TEST_F(ConnectTest, NoLoginIsAddedToTheString) {
    // The database login fields play no part in Connect.
    store().writeProfileString("Global", "DbUser", testsupport::postgresInfo().user);
    store().writeProfileString("Global", "DbUserPassword", testsupport::postgresInfo().password);
    // The string has no login, yet a fitting one is in the store. If Connect used it, the server
    // would accept; its complaint about a missing password proves that it did not.
    connectWith(testsupport::postgresInfo().dsnString);
    ASSERT_EQ(MessageBox::shownCount(), 1);
    EXPECT_NE(MessageBox::lastText().find("no password supplied"), std::string::npos)
        << MessageBox::lastText();
}

TEST_F(ConnectTest, SqliteCompletedStringComesBackUsable) {
    testsupport::SqliteDatabase db;
    const std::string shown = connectWith("Driver=SQLite3;Database=" + db.path() + ";");
    EXPECT_EQ(MessageBox::shownCount(), 0) << MessageBox::lastText();
    // The SQLite driver names every option and an empty data source name instead of its driver;
    // the entered driver takes that name's place, and the empty password goes.
    EXPECT_EQ(shown.rfind("DRIVER=SQLite3;Database=" + db.path() + ";", 0), 0u) << shown;
    EXPECT_EQ(shown.find("PWD="), std::string::npos) << shown;
    platform::OdbcConnection again;
    // With a login of empty values joined on, the cleaned string must still open, here for a
    // driver that needs no login.
    EXPECT_NO_THROW(again.open(shown + ";UID=;PWD=;"));
}

TEST_F(ConnectTest, SqliteFailureLeavesTheFieldAlone) {
    // SQLite creates a missing database file but not missing folders, so a path several folders
    // deep below an empty one makes the open fail for certain.
    TempDir missing;
    const std::string original =
        "Driver=SQLite3;Database=" + missing.file("no/such/dir/x.db") + ";";
    EXPECT_EQ(connectWith(original), original);
    ASSERT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastIcon(), MessageIcon::Error);
    EXPECT_NE(MessageBox::lastText().find("connect failed"), std::string::npos)
        << MessageBox::lastText();
}

TEST_F(ConnectTest, StringWithoutDriverIsRefusedWithoutCrashing) {
    // unixODBC takes the window argument for its prompt record here: a bare window id crashed.
    for (const char* original : {"", "DSN=no-such-source", "DATABASE=traffic"}) {
        // Cleared in each pass, so that a count of 1 belongs to this string. The strings are an
        // empty one, an unknown data source, and one that names neither source nor driver; the
        // driver manager has the same answer for them.
        MessageBox::clearShown();
        EXPECT_EQ(connectWith(original), original);
        ASSERT_EQ(MessageBox::shownCount(), 1) << original;
        EXPECT_EQ(MessageBox::lastIcon(), MessageIcon::Error);
        EXPECT_NE(MessageBox::lastText().find("Data source name not found"), std::string::npos)
            << MessageBox::lastText();
    }
}

TEST_F(ConnectTest, TheButtonConnectsTheTypedString) {
    testsupport::SqliteDatabase db;
    dialog = openDialog();
    // Nothing is stored here, so the string can only come from the field, which Connect has to
    // read itself.
    dialog->setText(IDC_CONNECT_STRING, "Driver=SQLite3;Database=" + db.path() + ";");
    dialog->controlAs<QAbstractButton>(IDC_CONNECT)->click();
    // The click returns as soon as the job has started; the field still shows the typed string
    // until the answer is in.
    waitForAnswer(*dialog);
    EXPECT_EQ(
        dialog->text(IDC_CONNECT_STRING).rfind("DRIVER=SQLite3;Database=" + db.path() + ";", 0), 0u)
        << dialog->text(IDC_CONNECT_STRING);
}

// Test Router.

class TestRouterTest : public PropertiesTest {
protected:
    // The caller owns the simulator, and it has to live as long as a test talks to it. ADD_FAILURE
    // is used because the ASSERT macros return without a value and so cannot stand in a function
    // that returns one.
    std::unique_ptr<sim::RouterSimulator> startSimulator(sim::SimulatorOptions options = {}) {
        auto s = std::make_unique<sim::RouterSimulator>(options);
        std::string error;
        if (!s->start(&error))
            ADD_FAILURE() << "router simulator: " << error;
        return s;
    }
    // In the form the router field takes. The port is asked of the running simulator, so this may
    // be called only after a start.
    std::string address(const sim::RouterSimulator& s) {
        return "127.0.0.1:" + std::to_string(s.port());
    }
};

TEST_F(TestRouterTest, ShowsTheGreetingFromItsFirstLetter) {
    auto router = startSimulator();
    store().writeProfileString("Global", "IProuter", address(*router));
    store().writeProfileString("Global", "RouterPassword", "cisco");
    auto d = openDialog();
    testRouter(*d);
    EXPECT_TRUE(d->control(IDC_ROUTER_ANSWER)->isVisible());
    // The answer lies over the connection string but leaves the Connect button usable.
    auto topAt = [&](int id) { return d->childAt(d->control(id)->geometry().center()); };
    QWidget* answer = d->control(IDC_ROUTER_ANSWER);
    EXPECT_TRUE(topAt(IDC_CONNECT_STRING) == answer ||
                answer->isAncestorOf(topAt(IDC_CONNECT_STRING)));
    // Here the button itself must be found, since a click goes to whatever lies on top.
    EXPECT_EQ(topAt(IDC_CONNECT), d->control(IDC_CONNECT));
    const std::string shown = d->text(IDC_ROUTER_ANSWER);
    // The greeting has to be at the very start, so nothing from before it, such as connection
    // set-up bytes, may leak into the box.
    EXPECT_EQ(shown.rfind("User Access Verification\r\n\r\nPassword: ", 0), 0u) << shown;
    // The password reached the router (it answered with its prompt), and is not echoed.
    EXPECT_NE(shown.find("gw1>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("cisco"), std::string::npos) << shown;
    // One test makes one connection; a retry would show up as a second.
    EXPECT_EQ(router->connections(), 1);
}

TEST_F(TestRouterTest, UsesTheTypedAddressAndPasswordWithoutLeavingTheFields) {
    auto router = startSimulator();
    // The stored address refuses and the stored password is wrong. The prompt can appear only if
    // both values came from the fields.
    store().writeProfileString("Global", "IProuter", "127.0.0.1:" + std::to_string(closedPort()));
    store().writeProfileString("Global", "RouterPassword", "wrong");
    auto d = openDialog();
    // type() adds to what is there, and both fields were filled from the store.
    d->controlAs<QLineEdit>(IDC_ROUTER_IP)->clear();
    d->controlAs<QLineEdit>(IDC_ROUTER_PASSWORD)->clear();
    type(d->control(IDC_ROUTER_IP), address(*router));
    type(d->control(IDC_ROUTER_PASSWORD), "cisco");
    testRouter(*d);
    const std::string shown = d->text(IDC_ROUTER_ANSWER);
    EXPECT_NE(shown.find("gw1>"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Bad passwords"), std::string::npos) << shown;
    // Nothing stored by the test.
    EXPECT_EQ(stored("Global", "RouterPassword"), "wrong");
}

TEST_F(TestRouterTest, WrongPasswordShowsWhatTheRouterSaid) {
    auto router = startSimulator();
    store().writeProfileString("Global", "IProuter", address(*router));
    store().writeProfileString("Global", "RouterPassword", "nope");
    auto d = openDialog();
    testRouter(*d);
    // The login fails, but the connection worked, so the box shows the router's own words and not
    // a message of the dialog.
    EXPECT_NE(d->text(IDC_ROUTER_ANSWER).find("% Bad passwords"), std::string::npos)
        << d->text(IDC_ROUTER_ANSWER);
}

TEST_F(TestRouterTest, ButtonRunsTheTestAndASecondTestReplacesTheText) {
    auto router = startSimulator();
    store().writeProfileString("Global", "IProuter", address(*router));
    store().writeProfileString("Global", "RouterPassword", "nope");
    auto d = openDialog();
    d->controlAs<QAbstractButton>(IDC_TEST_ROUTER)->click();
    waitForAnswer(*d);
    EXPECT_NE(d->text(IDC_ROUTER_ANSWER).find("% Bad passwords"), std::string::npos);
    // The dialog stays the same, so the old answer is still in the box when the second test
    // starts.
    d->controlAs<QLineEdit>(IDC_ROUTER_PASSWORD)->clear();
    type(d->control(IDC_ROUTER_PASSWORD), "cisco");
    d->controlAs<QAbstractButton>(IDC_TEST_ROUTER)->click();
    waitForAnswer(*d);
    // If the second answer were added to the first, the old refusal would still be found.
    EXPECT_EQ(d->text(IDC_ROUTER_ANSWER).find("% Bad passwords"), std::string::npos)
        << d->text(IDC_ROUTER_ANSWER);
    // Each click opened a connection of its own, so the second answer is no leftover of the first.
    EXPECT_EQ(router->connections(), 2);
}

// A failed test says why in the answer box, so that it cannot be told from a click that did
// nothing.
TEST_F(TestRouterTest, AFailedTestSaysWhy) {
    sim::SimulatorOptions silentOptions;
    silentOptions.silent = true;
    auto silent = startSimulator(silentOptions);
    sim::SimulatorOptions closingOptions;
    closingOptions.closeAtOnce = true;
    auto closing = startSimulator(closingOptions);
    const testsupport::BlackHole hole;
    // Fetched once and kept, because the expected message has to name the same port as the
    // address.
    const std::string refused = "127.0.0.1:" + std::to_string(closedPort());
    const std::string black = "127.0.0.1:" + std::to_string(hole.port);
    // The whole text is compared. Four kinds of failure are told apart: no connection, with the
    // system's reason; an address that cannot be read, repeated as entered; a router that stays
    // silent; and one that closes at once, which reads like silence. An address without a port
    // gets 23 in its message, and 0 and 99999 are no usable ports.
    struct Case {
        std::string router;
        std::string shown;
    } cases[] = {
        {refused, "No connection to " + refused + ": Connection refused"},
        {black, "No connection to " + black + ": Connection timed out"},
        {"0.0.0.0", "No connection to 0.0.0.0:23: Cannot assign requested address"},
        {"ssh://" + refused, "No connection to " + refused + ": Connection refused"},
        {"", "The address is not understood: "},
        {"127.0.0.1:0", "The address is not understood: 127.0.0.1:0"},
        {"127.0.0.1:99999", "The address is not understood: 127.0.0.1:99999"},
        {"ssh://admin@", "The address is not understood: ssh://admin@"},
        // The pause is 100 ms here (2 s in use).
        {address(*silent), "No answer within 0.1 s"},
        {address(*closing), "No answer within 0.1 s"},
    };
    for (const Case& c : cases) {
        store().writeProfileString("Global", "IProuter", c.router);
        auto d = openDialog();
        testRouter(*d);
        EXPECT_TRUE(d->control(IDC_ROUTER_ANSWER)->isVisible()) << c.router;
        EXPECT_EQ(d->text(IDC_ROUTER_ANSWER), c.shown) << c.router;
    }
    // The reasons go to the answer box, so no message box may interrupt the user as well.
    EXPECT_EQ(MessageBox::shownCount(), 0);
}

TEST_F(TestRouterTest, SilentRouterGivesUpInTime) {
    sim::SimulatorOptions options;
    options.silent = true;
    auto router = startSimulator(options);
    store().writeProfileString("Global", "IProuter", address(*router));
    auto d = openDialog();
    const auto start = std::chrono::steady_clock::now();
    testRouter(*d);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(d->text(IDC_ROUTER_ANSWER), "No answer within 0.1 s");
    // The pause of 100 ms and the receive time-out of 200 ms make about 0.3 s. The limit of 2 s
    // leaves room for a slow machine and still catches a wait that ignores them.
    EXPECT_LT(took, 2s);
}

TEST_F(TestRouterTest, OverSshTheStoredLoginIsUsedAndWhatOnlySshSaysIsShown) {
    ::unsetenv("SSH_AUTH_SOCK");
    // The user's own known_hosts is not the test's to read.
    struct Home {
        // Empty if HOME was not set, in which case it is unset again at the end. As a local object
        // it restores the variable however the test leaves, also when an ASSERT returns early.
        std::optional<std::string> before;
        explicit Home(const std::string& folder) {
            if (const char* v = std::getenv("HOME"))
                before = v;
            ::setenv("HOME", folder.c_str(), 1);
        }
        ~Home() { before ? ::setenv("HOME", before->c_str(), 1) : ::unsetenv("HOME"); }
    } home(dir.path().string());
    // Declared before the listener that uses it, so it is destroyed after it.
    auto router = startSimulator();
    sim::SshListener listener(*router);
    std::string error;
    ASSERT_TRUE(listener.start(&error)) << error;
    const std::string at = "127.0.0.1:" + std::to_string(listener.port());
    // The prefix selects SSH. The address goes to the listener's port, not to the simulator's own,
    // while the prompt still comes from the simulator behind it.
    store().writeProfileString("Global", "IProuter", "ssh://" + at);
    store().writeProfileString("Global", "RouterPassword", "cisco");
    store().writeProfileString("Global", "SshUser", "admin");
    // The file is expected beside the store, in a folder that belongs to this test, so it starts
    // without any known key.
    const std::string knownHosts = (dir.path() / "config" / "known_hosts").string();
    // The order of the cases matters. The first meets an unknown host key, reports it and stores
    // it; the second finds the stored key and shows the router's prompt straight away; the third
    // gets past the key but not the login.
    struct Case {
        const char* name;
        const char* password;
        std::string shownFirst;
        bool routerAnswered;
    } cases[] = {
        {"first contact", "secret",
         at + " :SSH host key seen for the first time, stored in " + knownHosts + ": ssh-ed25519 " +
             listener.hostKeyFingerprint(),
         true},
        {"known key", "secret", "gw1>", true},
        {"wrong password", "wrong",
         at + " :SSH login as admin failed: password: the router refused it", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().writeProfileString("Global", "SshPassword", c.password);
        auto d = openDialog();
        testRouter(*d);
        EXPECT_TRUE(d->control(IDC_ROUTER_ANSWER)->isVisible());
        const std::string shown = d->text(IDC_ROUTER_ANSWER);
        EXPECT_EQ(shown.rfind(c.shownFirst, 0), 0u) << shown;
        // Compares two yes-or-no values, so it also fails if the prompt appears after a refused
        // login.
        EXPECT_EQ(shown.find("gw1>") != std::string::npos, c.routerAnswered) << shown;
        // SSH did the login: no line password is typed, and no secret is shown.
        EXPECT_EQ(shown.find("User Access Verification"), std::string::npos) << shown;
        for (const char* secret : {"cisco", c.password})
            EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
    }
    // Three cases but two shells: with the wrong password the session ends before one is opened.
    EXPECT_EQ(listener.shells(), 2);
    EXPECT_NE(readFile(knownHosts).find(listener.hostKeyLine()), std::string::npos);
    EXPECT_EQ(MessageBox::shownCount(), 0);
}

TEST_F(TestRouterTest, TakesAtMostTheFirst1023Bytes) {
    // A peer of our own that sends one long greeting at once.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname below reads back
    // which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Listening starts before the thread does. The dialog's connect is then queued by the system
    // even if accept has not been reached yet, and cannot be refused.
    ASSERT_EQ(::listen(fd, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    store().writeProfileString("Global", "IProuter",
                               "127.0.0.1:" + std::to_string(ntohs(a.sin_port)));
    // Five bytes, three that are no text and a line break, come before 2000 letters. They count
    // towards the 1023 bytes taken but are not shown, which leaves 1023 - 5 = 1018 letters in the
    // box.
    const std::string greeting = "\xFF\xFB\x01\r\n" + std::string(2000, 'x');
    std::thread peer([&] {
        const int c = ::accept(fd, nullptr, nullptr);
        ::send(c, greeting.data(), greeting.size(), 0);
        char buffer[64];
        // Reads until the other side closes. Closing first with unread input could reset the
        // connection and lose part of the greeting.
        while (::recv(c, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(c);
    });
    {
        // The inner block destroys the dialog before join(). The peer thread ends only when the
        // dialog's side has closed the connection, so joining earlier could hang.
        auto d = openDialog();
        testRouter(*d);
        EXPECT_EQ(d->text(IDC_ROUTER_ANSWER), std::string(1023 - 5, 'x'));
    }
    peer.join();
    ::close(fd);
}

// Layout: what the user sees of the fields, the answer and the buttons (also run at 144 dpi).

class PropertiesLayout : public TestRouterTest {
protected:
    // The widget drawn at `point` of the dialog, as a click there would find it.
    static QWidget* topAt(CPropertyDlg& d, QPoint point) { return d.childAt(point); }
    // geometry() is relative to a widget's own parent. Scroll bars and viewports sit inside the
    // edit field, so their rectangles have to be mapped before they can be compared with those of
    // the dialog's controls.
    static QRect inDialog(CPropertyDlg& d, QWidget* w) {
        return QRect(w->mapTo(&d, QPoint(0, 0)), w->size());
    }
    // For failure messages, in the form "7,55 291x30".
    static std::string text(const QRect& r) {
        return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " +
               std::to_string(r.width()) + "x" + std::to_string(r.height());
    }
    // Shows the router's answer with the simulator's greeting.
    std::unique_ptr<CPropertyDlg> openWithAnswer(const std::string& connectString = "DSN=x") {
        // Held by the fixture, so that the router is still there after this function returns. A
        // further call starts a new one before the old one is destroyed.
        router = startSimulator();
        store().writeProfileString("Global", "IProuter", address(*router));
        store().writeProfileString("Global", "RouterPassword", "cisco");
        store().writeProfileString("Database", "ConnectString", connectString);
        auto d = openDialog();
        // Lets the dialog finish its showing and layout before the test starts, so that positions
        // are final when they are measured.
        QCoreApplication::processEvents();
        testRouter(*d);
        QCoreApplication::processEvents();
        EXPECT_TRUE(d->control(IDC_ROUTER_ANSWER)->isVisible());
        return d;
    }

    std::unique_ptr<sim::RouterSimulator> router;
};

// Where the vertical scroll bar's slider and groove are drawn.
struct ScrollBarParts {
    // Both rectangles are relative to the scroll bar itself, so they can be compared with each
    // other but not with other widgets.
    QRect groove;
    QRect slider;
};
ScrollBarParts partsOf(QScrollBar* bar) {
    // QScrollBar's own way of filling this option is protected, so the values are copied by hand.
    // The slider's height comes from the range and the page step, its place from the slider
    // position; a value left out would give the rectangle of another bar.
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.subControls = QStyle::SC_All;
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    opt.upsideDown = bar->invertedAppearance();
    QStyle* style = bar->style();
    return {style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarGroove, bar),
            style->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar)};
}

// A completed string runs over several lines: the field wraps it, shows three whole lines (their
// descenders included) and has a scroll bar with a slider that moves to the rest.
TEST_F(PropertiesLayout, TheConnectionStringShowsThreeWholeLinesAndScrollsToEveryLine) {
    const std::string completed =
        "DRIVER=SQLite3;Database=/var/lib/tolvar/traffic.db;StepAPI=0;SyncPragma=NORMAL;NoTXN=0;"
        "Timeout=2000;ShortNames=0;LongNames=0;NoCreat=0;NoWCHAR=0;FKSupport=0;JournalMode=WAL;"
        "OEMCP=0;LoadExt=;BigInt=0;JDConv=0;";
    store().writeProfileString("Database", "ConnectString", completed);
    auto d = openDialog();
    QCoreApplication::processEvents();
    auto* edit = d->controlAs<QPlainTextEdit>(IDC_CONNECT_STRING);
    ASSERT_NE(edit, nullptr);
    // The rectangle is given in dialog units and converted to pixels, so the check also holds at
    // another screen resolution.
    EXPECT_EQ(edit->geometry(), d->mapDialogRect(7, 55, 291, 30));
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    // A range of 0 means there is nothing to scroll sideways, hence all the text is wrapped within
    // the width.
    EXPECT_EQ(edit->horizontalScrollBar()->maximum(), 0) << "no line runs past the edge";
    EXPECT_LT(edit->geometry().bottom(), d->control(IDC_RESOLVE_DNS)->geometry().top());

    // The string has no line break, so it is one block, and the lines counted here are those made
    // by wrapping.
    const QTextLayout* layout = edit->document()->firstBlock().layout();
    ASSERT_GT(layout->lineCount(), 3) << "the string must run on past three lines";
    const QRect view = edit->viewport()->rect();
    // Gives where a wrapped line stands in the viewport right now. The result moves with
    // scrolling, so it is worked out anew at each call.
    auto lineRect = [&](int line) {
        QTextCursor at(edit->document());
        at.setPosition(layout->lineAt(line).textStart());
        return edit->cursorRect(at);
    };
    // contains() needs the full height of the line inside the viewport; a third line cut off at
    // the bottom fails.
    for (int line = 0; line < 3; ++line)
        EXPECT_TRUE(view.contains(lineRect(line)))
            << "line " << line << " at " << text(lineRect(line)) << ", viewport " << text(view);

    QScrollBar* bar = edit->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    ASSERT_GT(bar->maximum(), 0) << "the lines below are reachable";
    // Taken before scrolling, as the starting point for the comparison after it.
    const ScrollBarParts parts = partsOf(bar);
    EXPECT_GT(parts.slider.height(), 0) << "a slider, not two arrows only";
    EXPECT_LT(parts.slider.height(), parts.groove.height())
        << "the slider has room to move: groove " << text(parts.groove) << ", slider "
        << text(parts.slider);
    // Goes to the end of the range. The slider must have moved down and the last wrapped line must
    // be fully visible, so no text is out of reach.
    bar->setValue(bar->maximum());
    QCoreApplication::processEvents();
    EXPECT_GT(partsOf(bar).slider.top(), parts.slider.top());
    EXPECT_TRUE(view.contains(lineRect(layout->lineCount() - 1)))
        << "the last line comes into view";
    // Wrapping is for display alone: the text read back has no added breaks, which the store would
    // refuse.
    EXPECT_EQ(d->text(IDC_CONNECT_STRING), completed);
}

TEST_F(PropertiesLayout, TheRouterAnswerHidesNeitherTheConnectButtonNorItsScrollBar) {
    auto d = openWithAnswer();
    auto* answer = d->controlAs<QPlainTextEdit>(IDC_ROUTER_ANSWER);
    QWidget* connect = d->control(IDC_CONNECT);
    const QRect button = connect->geometry();
    EXPECT_EQ(topAt(*d, button.center()), connect) << "Connect stays usable";
    QScrollBar* bar = answer->verticalScrollBar();
    // The bar is a child of the answer box, so its rectangle is mapped before it is held against
    // the button's.
    const QRect barRect = inDialog(*d, bar);
    EXPECT_FALSE(barRect.intersects(button))
        << "scroll bar " << text(barRect) << ", Connect " << text(button);
    // Top, middle and bottom, each of the two ends one pixel inside the edge. A widget covering
    // only part of the bar would be found on top at one of them.
    for (const QPoint p :
         {barRect.topLeft() + QPoint(1, 1), barRect.center(), barRect.bottomLeft() + QPoint(1, -1)})
        EXPECT_EQ(topAt(*d, p), bar) << "at " << p.x() << "," << p.y();
    // This local name hides the helper text(), which is why the calls below name the class.
    const QRect text = inDialog(*d, answer->viewport());
    EXPECT_FALSE(text.intersects(button)) << "text " << PropertiesLayout::text(text) << ", Connect "
                                          << PropertiesLayout::text(button);
    // Making room for the button may not shrink the box so far that three lines or fewer fit.
    EXPECT_GT(text.height(), 3 * answer->fontMetrics().lineSpacing());
}

// The answer makes way when the user turns to what it covers, and stays otherwise.
TEST_F(PropertiesLayout, TheAnswerMakesWayForTheFieldsItCovers) {
    // One thing the user may do while the answer is shown, and whether the answer is still visible
    // afterwards.
    struct Case {
        const char* what;
        std::function<void(CPropertyDlg&)> act;
        bool stays;
    };
    // The answer goes for the login fields, the connection string and a change of the router
    // password. It stays for the interval and the button that produced it.
    const std::vector<Case> cases = {
        {"focus to dbUser", [](CPropertyDlg& d) { d.control(IDC_DB_USER)->setFocus(); }, false},
        {"focus to dbUserPassword",
         [](CPropertyDlg& d) { d.control(IDC_DB_USER_PASSWORD)->setFocus(); }, false},
        {"focus to the connection string",
         [](CPropertyDlg& d) { d.control(IDC_CONNECT_STRING)->setFocus(); }, false},
        {"typing a router password",
         [](CPropertyDlg& d) { type(d.control(IDC_ROUTER_PASSWORD), "x"); }, false},
        {"focus to the interval", [](CPropertyDlg& d) { d.control(IDC_ASK_TIME)->setFocus(); },
         true},
        {"focus to Test Router", [](CPropertyDlg& d) { d.control(IDC_TEST_ROUTER)->setFocus(); },
         true},
    };
    for (const Case& c : cases) {
        // A new dialog and a new answer for each case, since a hidden answer would spoil the next
        // one.
        auto d = openWithAnswer();
        // Focus changes are reported only in the active window. The focus then starts on a control
        // that leaves the answer alone, so that what happens next is due to the action.
        d->activateWindow();
        d->control(IDC_TEST_ROUTER)->setFocus();
        QCoreApplication::processEvents();
        c.act(*d);
        QCoreApplication::processEvents();
        EXPECT_EQ(d->control(IDC_ROUTER_ANSWER)->isVisible(), c.stays) << c.what;
    }
}

// After Test Router, Connect's result is the whole completed string, in view.
TEST_F(PropertiesLayout, ConnectAfterTestRouterShowsTheCompletedString) {
    testsupport::SqliteDatabase db;
    // The answer box now lies over the field that Connect is about to fill.
    auto d = openWithAnswer("Driver=SQLite3;Database=" + db.path() + ";");
    connectNow(*d);
    QCoreApplication::processEvents();
    EXPECT_EQ(MessageBox::shownCount(), 0) << MessageBox::lastText();
    // The focus was not moved here, so it is Connect itself that has to take the answer away.
    EXPECT_FALSE(d->control(IDC_ROUTER_ANSWER)->isVisible());
    auto* edit = d->controlAs<QPlainTextEdit>(IDC_CONNECT_STRING);
    // The edit's viewport is what childAt may find, so a child of the edit counts too.
    QWidget* shown = topAt(*d, edit->geometry().center());
    EXPECT_TRUE(shown == edit || edit->isAncestorOf(shown));
    EXPECT_EQ(d->text(IDC_CONNECT_STRING).rfind("DRIVER=SQLite3;Database=" + db.path() + ";", 0),
              0u)
        << d->text(IDC_CONNECT_STRING);
    EXPECT_GT(edit->verticalScrollBar()->maximum(), 0) << "the completed string runs on below";
}

// The tests never freeze the program: while each waits, the window's event loop keeps turning
// (a 10 ms timer measures the longest gap between two of its turns), the buttons are disabled
// and the cursor is busy, and the answer comes all the same.

class NoFreeze : public TestRouterTest {
protected:
    // Starts `start` on a dialog and measures the event loop until the answer is shown.
    std::chrono::milliseconds longestGapWhile(CPropertyDlg& d, void (CPropertyDlg::*start)()) {
        QTimer tick;
        auto last = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration longest{};
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            const auto now = std::chrono::steady_clock::now();
            longest = std::max(longest, now - last);
            last = now;
        });
        tick.start(10);
        (d.*start)();
        // The handler has returned and the job is still running; a handler that did the work
        // itself would have finished waiting by now.
        EXPECT_TRUE(d.waiting());
        EXPECT_FALSE(d.control(IDC_TEST_ROUTER)->isEnabled());
        EXPECT_FALSE(d.control(IDC_CONNECT)->isEnabled());
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        // EXPECT_NE does not stop the test, so the pointer is checked again before it is used.
        if (QApplication::overrideCursor()) {
            EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        }
        // The measurement counts from here, so the time spent starting the job and in the checks
        // above is not taken for a gap of the waiting loop.
        last = std::chrono::steady_clock::now();
        waitForAnswer(d);
        EXPECT_TRUE(d.control(IDC_TEST_ROUTER)->isEnabled());
        EXPECT_TRUE(d.control(IDC_CONNECT)->isEnabled());
        // The busy cursor has to be taken off as often as it was put on; one left over would stay
        // for the whole program.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
    }
};

TEST_F(NoFreeze, TestRouterWhileTheRouterIsSilentBlackHoledOrRefusing) {
    // The waits as in use, so that a freeze would show.
    CPropertyDlg::setTestRouterPause(2000ms);
    CPropertyDlg::setTestRouterConnectTimeout(3s);
    CPropertyDlg::setTestRouterReceiveTimeout(1000ms);
    sim::SimulatorOptions silentOptions;
    silentOptions.silent = true;
    auto silent = startSimulator(silentOptions);
    const testsupport::BlackHole hole;
    // Unlike the black hole, this port completes the connection, and then nobody reads or answers.
    const testsupport::MuteListener mute;
    // The shortest time each case must take. Silence lasts the 2 s pause plus the 1 s receive
    // time-out, 3000 ms, though the message names the pause alone. The black hole uses up the 3 s
    // connect time-out. A refusal comes at once, hence 0.
    struct Case {
        const char* name;
        std::string router;
        std::string shownFirst;
        std::chrono::milliseconds waitsAtLeast;
    } cases[] = {
        {"silent", address(*silent), "No answer within 2 s", 3000ms},
        {"never accepted", "127.0.0.1:" + std::to_string(mute.port), "No answer within 2 s",
         3000ms},
        {"black hole", "127.0.0.1:" + std::to_string(hole.port),
         "No connection to 127.0.0.1:", 3000ms},
        {"refusing", "127.0.0.1:" + std::to_string(closedPort()),
         "No connection to 127.0.0.1:", 0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store().writeProfileString("Global", "IProuter", c.router);
        auto d = openDialog();
        const auto start = std::chrono::steady_clock::now();
        const std::chrono::milliseconds gap = longestGapWhile(*d, &CPropertyDlg::onTestRouter);
        const auto took = std::chrono::steady_clock::now() - start;
        // With waits of 3 s, a blocked window would show a gap of seconds. Half a second allows
        // for a busy machine.
        EXPECT_LT(gap, 500ms) << "the window stood still while the test waited";
        // The lower bound proves that there was something to wait for; a test that gave up early
        // would show small gaps for no good reason. 100 ms are allowed for timer rounding.
        EXPECT_GE(took, c.waitsAtLeast - 100ms);
        EXPECT_EQ(d->text(IDC_ROUTER_ANSWER).rfind(c.shownFirst, 0), 0u)
            << d->text(IDC_ROUTER_ANSWER);
        std::printf("%s: waited %lld ms, longest gap %lld ms\n", c.name,
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
                    static_cast<long long>(gap.count()));
    }
}

TEST_F(NoFreeze, ConnectToAnUnresponsivePostgres) {
    // A server that takes the connection and never answers: the driver waits for its login
    // time-out.
    const testsupport::MuteListener mute;
    store().writeProfileString(
        "Database", "ConnectString",
        "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(mute.port) +
            ";Database=traffic;UID=tolvar;PWD=x;");
    auto d = openDialog();
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::milliseconds gap = longestGapWhile(*d, &CPropertyDlg::onConnect);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(gap, 500ms) << "the window stood still while Connect waited";
    // The same guard as for the router: the gap means something only if the connect really took
    // long.
    EXPECT_GE(took, 5s) << "the driver gave up early: the measurement shows nothing";
    ASSERT_EQ(MessageBox::shownCount(), 1);
    EXPECT_EQ(MessageBox::lastIcon(), MessageIcon::Error);
    std::printf(
        "Connect waited %lld ms, longest gap %lld ms: %s\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()),
        static_cast<long long>(gap.count()), MessageBox::lastText().c_str());
}

TEST_F(NoFreeze, ClosingTheDialogWhileATestWaitsDropsTheAnswer) {
    const testsupport::BlackHole hole;
    const testsupport::MuteListener mute;
    // Both addresses are stored before the loop, so either handler finds a peer that keeps it
    // waiting.
    store().writeProfileString("Global", "IProuter", "127.0.0.1:" + std::to_string(hole.port));
    store().writeProfileString("Database", "ConnectString",
                               "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                                   std::to_string(mute.port) + ";Database=traffic;");
    for (void (CPropertyDlg::*start)() : {&CPropertyDlg::onTestRouter, &CPropertyDlg::onConnect}) {
        auto d = openDialog();
        (d.get()->*start)();
        ASSERT_TRUE(d->waiting());
        QCoreApplication::processEvents();
        const auto before = std::chrono::steady_clock::now();
        // Destroys the dialog outright, with the job still under way. The job must not hold it up,
        // although the connect has seconds left to run.
        d.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - before, 200ms) << "closing waited";
        // The answer that would normally remove the busy cursor no longer arrives, so the dialog
        // has to remove it as it goes.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // The router test ends at once; the driver's connect ends by itself, and its answer goes
    // nowhere.
    QTimer wake;
    // As in waitForAnswer, the tick keeps the loop turning so that the deadline is checked.
    wake.start(10);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // A wait of 0 ms only asks whether the jobs have ended. Events are handled in between, so that
    // whatever a job posts at its end is delivered while the test is watching.
    while (!platform::BackgroundJob::waitForAll(0ms) && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(platform::BackgroundJob::waitForAll(0ms));
    // One more turn for a call still queued behind the last job's end. Without it the count below
    // could be 0 merely because the answer had not been delivered yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(MessageBox::shownCount(), 0);
}

TEST_F(NoFreeze, RouterTestStopsWithinAPassOfItsLoop) {
    const testsupport::BlackHole hole;
    store().writeProfileString("Global", "IProuter", "127.0.0.1:" + std::to_string(hole.port));
    // Far longer than the 500 ms allowed below, so an end in time can only come from the dialog's
    // going and not from the connect giving up.
    CPropertyDlg::setTestRouterConnectTimeout(16s);
    auto d = openDialog();
    d->onTestRouter();
    QCoreApplication::processEvents();
    d.reset();
    // The clock starts after the dialog is gone, so this measures how soon the job notices. The
    // wait may last 5 s, ten times the limit, so that a late stop is reported as late and not as a
    // hang.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::BackgroundJob::waitForAll(5s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

// With a driver-manager prompt configured the prompt draws widgets: Connect stays on the
// window's thread and is done when the handler returns.
TEST_F(ConnectTest, WithAPromptConfiguredConnectStaysOnTheWindowThread) {
    EXPECT_FALSE(platform::OdbcPromptWindow::promptConfigured()) << "none by default";
    ::setenv("ODBCINSTUI", "tolvar-no-such-plugin", 1);
    // The answer changes within the running process, so the setting is read at each call and not
    // once at the start.
    EXPECT_TRUE(platform::OdbcPromptWindow::promptConfigured());
    testsupport::SqliteDatabase db;
    store().writeProfileString("Database", "ConnectString",
                               "Driver=SQLite3;Database=" + db.path() + ";");
    dialog = openDialog();
    // Called without waitForAnswer, because the point is that the result is there when the handler
    // returns. The string names its driver and database in full, so the plug-in, which does not
    // exist, is not needed.
    dialog->onConnect();
    EXPECT_FALSE(dialog->waiting());
    EXPECT_EQ(
        dialog->text(IDC_CONNECT_STRING).rfind("DRIVER=SQLite3;Database=" + db.path() + ";", 0), 0u)
        << dialog->text(IDC_CONNECT_STRING);
    ::unsetenv("ODBCINSTUI");
    // The variable belongs to the whole process. Left set, it would make later tests connect on
    // the window's thread.
    EXPECT_FALSE(platform::OdbcPromptWindow::promptConfigured());
}

} // namespace
