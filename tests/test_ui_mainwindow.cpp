// The main window over its collector, on real widgets (offscreen): what its start shows, the
// labels and the list the collector's signals fill, History Lines after a real poll, the Run
// Thread switch it forwards, its commands, keys, tray and close. What the collector itself does
// has tests of its own (test_app_collector).

#include "app/LogRecord.h"
#include "platform/Clock.h"
#include "platform/Notifications.h"
#include "platform/SettingsStore.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "resources/Strings.h"
#include "router/StoredScript.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetApp.h"
#include "ui/CTolvarDlg.h"
#include "ui/CTrayNot.h"

#include "platform/gui/TabStopDelegate.h"
#include "tests/support/Files.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Ports.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using testsupport::LoopbackServer;
using testsupport::TempDir;
using namespace std::chrono_literals;

namespace {

using testsupport::closedPort;
using testsupport::readFile;
using testsupport::writeFile;

// A key event made here creates Qt's default keyboard as a child of the application and registers
// it in a global list. The application object lives until exit, so that list must be made before
// it, or it is gone when the application deletes the keyboard.
const bool deviceListFirst = (QInputDevice::devices(), true);

// Sends both events straight to the widget and returns once they are handled, so a test can check
// the result on the next line. Qt passes a key that the widget ignores on to its parents, which is
// how Enter in the log list can reach the window.
void pressKey(QWidget* w, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QCoreApplication::sendEvent(w, &release);
}

// Counts the close requests a window gets and refuses them, so that a test can press the keys
// that close the window and go on with it.
class CloseCounter : public QObject {
public:
    int count = 0;

protected:
    // Sees events before the window it is installed on does. Returning true for a Close ends its
    // delivery there.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::Close)
            return false;
        ++count;
        // A close event starts out accepted, and QWidget::close() goes on to hide the window
        // unless it comes back ignored. Swallowing the event alone would not keep the window open.
        e->ignore();
        return true;
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The application object must exist before the first widget is made.
        testsupport::widgetApp();
        setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
        // The store points into this test's own folder, so no setting carries over from another
        // test. Neither the config folder nor the file is created here.
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
        // Message boxes are recorded instead of waiting for an answer, which would hang the run.
        // Tests read them back through lastText() and shownCount().
        platform::gui::MessageBox::setNonInteractive(true);
        paths.exeDir = dir.dir();
        paths.logPath = dir.file("tolvar.log");
        // Nothing listens on this loopback port, so a poll fails at once with a refused connection
        // and needs no router.
        router = "127.0.0.1:" + std::to_string(closedPort());
    }

    platform::SettingsStore& store() { return platform::SettingsStore::instance(); }

    // A window whose start sequence has run, with a connection string unless told otherwise.
    std::unique_ptr<CTolvarDlg> startWindow(bool withConnectString = true) {
        // The settings are written before the window is made, because its start sequence takes
        // them from the store.
        if (withConnectString)
            store().writeProfileString("Database", "ConnectString", "DSN=none");
        store().writeProfileString("Global", "IProuter", router);
        auto w = std::make_unique<CTolvarDlg>(nullptr, paths);
        // Called by hand, as no dialog loop runs here to start the sequence.
        w->OnInitDialog();
        return w;
    }

    // Control ids used in these tests: 1000 the log list, 1001 the countdown, 1002 the inserted
    // lines, 1009 the lines left, 1010 the Run Thread switch, 1015 the History Lines button.
    std::string label(CTolvarDlg& w, int id) { return w.text(id); }

    // A started window whose first poll read `output` from a router that answers the script
    // "show\r;<answer>" with it, at 01.03.2000 09:05:07 UTC.
    std::unique_ptr<CTolvarDlg> windowAfterAPollOf(const std::string& output,
                                                   const std::string& answer) {
        LoopbackServer server([&](LoopbackServer::Peer& peer) {
            if (peer.waitFor("show\r", 30s))
                peer.send(output);
        });
        router = "127.0.0.1:" + std::to_string(server.port());
        store().writeProfileString("Global", "CmdWaitAnswer", storedFormOf("show\\r;" + answer));
        setenv("TZ", "UTC", 1);
        tzset();
        platform::ManualClock clock(951901507);
        platform::Clock::install(&clock);
        auto w = startWindow(false);
        pollOnce(*w);
        platform::Clock::install(nullptr);
        // The loader this poll started (it has no database to load into) says so in the list.
        EXPECT_TRUE(w->collector().waitForLoaders(60s));
        EXPECT_EQ(label(*w, IDC_THREADS), "Threads=0");
        return w;
    }

    // One tick, and the poll it begins, to its end.
    static void pollOnce(CTolvarDlg& w) {
        bool returned = false;
        const QMetaObject::Connection done =
            QObject::connect(&w.collector(), &Collector::pollReturned, [&] { returned = true; });
        w.onTimer();
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!returned && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QObject::disconnect(done);
        EXPECT_TRUE(returned) << "the poll did not return";
    }

    std::vector<std::string> listed(CTolvarDlg& w) {
        std::vector<std::string> entries;
        for (int i = 0; i < w.logList()->count(); ++i)
            entries.push_back(w.logList()->item(i)->data(Qt::UserRole).toByteArray().toStdString());
        return entries;
    }

    // One tick, then the poll it may have queued.
    void tick(CTolvarDlg& w) {
        // The handler is called directly instead of waiting for the real timer. It only queues a
        // poll. The poll runs inside processEvents(), so the countdown has been reloaded when
        // tick() returns.
        w.onTimer();
        QCoreApplication::processEvents();
    }

    TempDir dir;
    platform::ExecutablePaths paths;
    std::string router;
};

TEST_F(MainWindowTest, WithoutConnectStringAsksForItAndStartsNoTimer) {
    platform::gui::MessageBox::clearShown();
    auto w = startWindow(false);
    EXPECT_EQ(platform::gui::MessageBox::lastText(), "Please! Enter the connection ODBC string");
    EXPECT_EQ(platform::gui::MessageBox::lastIcon(), platform::gui::MessageIcon::Question);
    EXPECT_EQ(platform::gui::MessageBox::shownCount(), 1);
    EXPECT_FALSE(w->timerRunning());
    EXPECT_FALSE(w->isDestroyed()) << "the window stays up without polling";
    EXPECT_EQ(label(*w, IDC_COUNTDOWN), "Timer");
    ASSERT_GE(w->logList()->count(), 1);
    EXPECT_EQ(w->logList()->item(0)->text().toStdString(), "Start");
}

// The countdown and the poll's lines as the collector reports them (its ticks and polls have
// tests of their own); without a connection string no timer runs, so the test ticks alone.
TEST_F(MainWindowTest, ATickShowsTheCountdownAndThePollsLines) {
    auto w = startWindow(false);
    tick(*w);
    EXPECT_EQ(label(*w, IDC_COUNTDOWN), "179");
    EXPECT_EQ(label(*w, IDC_READLINES), "0");
    // The refused router costs one line in the list.
    bool refused = false;
    for (int i = 0; i < w->logList()->count(); ++i)
        refused |= w->logList()->item(i)->text().toStdString() ==
                   router + " :Error Connect Socket Port " + router.substr(router.find(':') + 1);
    EXPECT_TRUE(refused);
    tick(*w);
    EXPECT_EQ(label(*w, IDC_COUNTDOWN), "179");
}

// The switch's state goes to the collector, whose own tests show what it does with it.
TEST_F(MainWindowTest, RunThreadSwitchStopsAndReallowsLoading) {
    auto w = startWindow(false);
    Collector& c = w->collector();
    tick(*w);
    EXPECT_EQ(c.pendingQueue().loaderGate(), 0);
    w->setChecked(IDC_RUNTHREAD, false);
    w->onRunThread();
    EXPECT_EQ(c.pendingQueue().loaderGate(), -1);
    const std::string before = label(*w, IDC_COUNTDOWN);
    w->onTimer();
    EXPECT_FALSE(c.polling()) << "stopped, the polls go on by the countdown";
    EXPECT_EQ(label(*w, IDC_COUNTDOWN), before) << "the countdown stays while the switch is off";
    EXPECT_EQ(c.pendingQueue().loaderGate(), -1);
    w->setChecked(IDC_RUNTHREAD, true);
    w->onRunThread();
    EXPECT_EQ(c.pendingQueue().loaderGate(), 0);
    w->onTimer();
    EXPECT_TRUE(c.polling()) << "allowed again, the next tick polls at once";
    QCoreApplication::processEvents();
    EXPECT_EQ(label(*w, IDC_COUNTDOWN), "178");
}

TEST_F(MainWindowTest, ASpoolFolderThatTakesNoFilesIsNamedAtStart) {
    paths.exeDir = "/proc/";
    paths.logPath = "/proc/tolvar.log";
    platform::gui::MessageBox::clearShown();
    auto w = startWindow(false);
    EXPECT_EQ(platform::gui::MessageBox::lastText().rfind("No folder can hold the spool files", 0),
              0u)
        << platform::gui::MessageBox::lastText();
    EXPECT_EQ(platform::gui::MessageBox::lastIcon(), platform::gui::MessageIcon::Error);
}

TEST_F(MainWindowTest, AStoreThatDoesNotParseIsNamedBesideTheRequestForAConnectString) {
    const std::filesystem::path path = dir.path() / "config" / "tolvar.ini";
    // SetUp only names the path, so the folder has to be made before the broken file is written.
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), "garbage that is no store\n");
    platform::gui::MessageBox::clearShown();
    // Made by hand because startWindow() would first write the router address into the store, and
    // the test needs the file just as it is.
    auto w = std::make_unique<CTolvarDlg>(nullptr, paths);
    w->OnInitDialog();
    bool named = false;
    for (int i = 0; i < w->logList()->count(); ++i)
        named |= w->logList()->item(i)->text().startsWith(
            QString::fromStdString("The settings store " + path.string() + " does not parse"));
    EXPECT_TRUE(named);
    EXPECT_EQ(platform::gui::MessageBox::lastText(), "Please! Enter the connection ODBC string");
    // One box names the store and a second asks for the connection string. The request comes last,
    // so it alone would hide a missing first box; the count catches that.
    EXPECT_EQ(platform::gui::MessageBox::shownCount(), 2);
}

TEST(LogRecord, FormatAtASetTime) {
    setenv("TZ", "UTC", 1);
    // The C library takes up a changed TZ for certain only after tzset().
    tzset();
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so 100 and 2 mean March 2000. timegm() reads
    // the fields as UTC, which matches the zone set above.
    tm.tm_year = 100;
    tm.tm_mon = 2;
    tm.tm_mday = 1;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 7;
    EXPECT_EQ(logRecord(timegm(&tm), "abc"), "01.03.2000 09:05:07 abc\r\n");
}

TEST_F(MainWindowTest, LogLineGoesToFileAndListWithTheSameRecord) {
    setenv("TZ", "UTC", 1);
    tzset();
    platform::ManualClock clock(951901507); // 01.03.2000 09:05:07 UTC
    // The installed clock is a local of this test, so it must be taken out again before the test
    // ends, or the pointer would dangle.
    platform::Clock::install(&clock);
    auto w = startWindow(false);
    w->sendLog("abc");
    platform::Clock::install(nullptr);
    // The whole file is compared: the "Start" entry that the start sequence puts in the list does
    // not go to the log file.
    EXPECT_EQ(readFile(paths.logPath), "01.03.2000 09:05:07 abc\r\n");
    QListWidgetItem* last = w->logList()->item(w->logList()->count() - 1);
    // The user role keeps the exact bytes of the record, line break included, apart from the text
    // prepared for display.
    EXPECT_EQ(last->data(Qt::UserRole).toByteArray().toStdString(), "01.03.2000 09:05:07 abc\r\n");
}

TEST_F(MainWindowTest, LogFileFailureShowsErrorWriteLog) {
    // The parent folder does not exist and cannot be made under /proc, so opening the log must
    // fail.
    paths.logPath = "/proc/nonexistent/tolvar.log";
    auto w = startWindow(false);
    w->sendLog("abc");
    EXPECT_EQ(w->logList()->item(w->logList()->count() - 1)->text().toStdString(),
              "error write Log()");
}

TEST_F(MainWindowTest, PostedLogLinesFromAnotherThreadArrive) {
    auto w = startWindow(false);
    // The thread is joined first, so the line is already posted when processEvents() delivers it
    // on this thread.
    std::thread([&] { platform::postLogLine(w.get(), "from loader"); }).join();
    QCoreApplication::processEvents();
    EXPECT_NE(readFile(paths.logPath).find("from loader\r\n"), std::string::npos);
}

// Each search begins where the previous row was found, so a row that is missing or comes too early
// fails. The leading space and the CR LF keep "row 1" from matching inside "row 10".
TEST_F(MainWindowTest, LoaderLinesKeepTheirOrderAndTheListItsLast121) {
    auto w = startWindow(false);
    constexpr int LINES = 5000;
    std::thread([&] {
        for (int i = 0; i < LINES; ++i)
            w->collector().loaderLog("row " + std::to_string(i));
    }).join();
    // Waits for no event loop: after this call the file and the list must hold all that the loader
    // handed over.
    w->collector().log().drain();
    const std::string file = readFile(paths.logPath);
    std::size_t at = 0;
    for (int i = 0; i < LINES; ++i) {
        const std::size_t next = file.find(" row " + std::to_string(i) + "\r\n", at);
        ASSERT_NE(next, std::string::npos) << "row " << i << " missing or out of order";
        at = next;
    }
    // The newest row, 4999, is at index 120, so the oldest one kept is 4999 - 120 = 4879.
    ASSERT_EQ(w->logList()->count(), 121);
    EXPECT_NE(w->logList()->item(120)->text().toStdString().find("row 4999"), std::string::npos);
    EXPECT_NE(w->logList()->item(0)->text().toStdString().find("row 4879"), std::string::npos);
}

// Of the entries 0 to 129 the oldest nine are dropped, which leaves "9" at the top.
TEST_F(MainWindowTest, ListKeepsAtMost121Entries) {
    auto w = startWindow(false);
    w->logList()->clear();
    for (int i = 0; i < 130; ++i)
        w->addLogLine(std::to_string(i));
    EXPECT_EQ(w->logList()->count(), 121);
    EXPECT_EQ(w->logList()->item(0)->text().toStdString(), "9");
}

TEST_F(MainWindowTest, CountersFollowTheirNotifications) {
    auto w = startWindow(false);
    EXPECT_EQ(label(*w, IDC_INSERTED), "SQL Lines");
    for (int i = 0; i < 10; ++i)
        platform::postMessage(w.get(), platform::WM_LINEINSERTED);
    platform::postMessage(w.get(), platform::WM_RESTLINES, 0, 0);
    // Repainted at a bounded rate: the values arrive within a moment, exact.
    for (int i = 0; i < 200 && (label(*w, IDC_INSERTED) != "10" || label(*w, IDC_RESTLINES) != "0");
         ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(label(*w, IDC_INSERTED), "10");
    EXPECT_EQ(label(*w, IDC_RESTLINES), "0");
}

// What the entries of a capture are has tests of its own (test_app_historyview); the window
// empties its list and shows them, control bytes in their visible form.
TEST_F(MainWindowTest, HistoryLinesShowsTheLastCaptureInPlaceOfTheList) {
    auto w = windowAfterAPollOf("Source   Destination\x01\r\nr1#", "r1#");
    ASSERT_GT(w->logList()->count(), 0);
    w->onHistoryLines();
    EXPECT_EQ(listed(*w), (std::vector<std::string>{"01.03.2000\t09:05:07",
                                                    "Source\tDestination\\x01", "r1#"}));
}

TEST_F(MainWindowTest, HistoryOfThreeHundredLinesKeepsTheLast121) {
    std::string output;
    for (int i = 0; i < 300; ++i)
        output += "line" + std::to_string(i) + "\r\n";
    auto w = windowAfterAPollOf(output, "line299");
    w->onHistoryLines();
    EXPECT_EQ(w->logList()->count(), 121);
    EXPECT_EQ(w->logList()->item(120)->text().toStdString(), "line299");
    EXPECT_EQ(w->logList()->item(0)->text().toStdString(), "line179");
}

// Separators are written as "-", so their places are checked along with the commands. The "&"
// marks the key that picks an entry.
TEST_F(MainWindowTest, WindowCommandsInTheirOrder) {
    auto w = startWindow(false);
    std::vector<std::string> texts;
    for (QAction* a : w->windowMenu()->actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"-", "&About Tolvar...", "-", "&Properties", "-",
                                               "&Ask-Answer-Script", "-", "&Hide dialog"}));
}

TEST_F(MainWindowTest, TrayStatesThroughAReachedPollAndHide) {
    auto w = startWindow(false);
    w->show();
    QCoreApplication::processEvents(); // the Hide the start sequence posted to itself
    ASSERT_TRUE(w->tray());
    EXPECT_EQ(w->tray()->state(), 0);
    // Offscreen there is no notification area: Hide minimizes, so the window stays reachable.
    EXPECT_FALSE(w->tray()->enabled());
    EXPECT_TRUE(w->windowState() & Qt::WindowMinimized);
    Q_EMIT w->collector().trayStateChanged(1); // as after a poll that reached the router
    EXPECT_EQ(w->tray()->state(), 1);
    w->onSysCommand(ID_SYS_HIDE);
    EXPECT_EQ(w->tray()->state(), 0);
    // A double-click on the icon brings the window back; a single click does nothing.
    w->showNormal();
    w->hide();
    platform::sendMessage(w.get(), platform::WM_TRAYICON, 0, 513);
    EXPECT_FALSE(w->isVisible());
    platform::sendMessage(w.get(), platform::WM_TRAYICON, 0, 515);
    EXPECT_TRUE(w->isVisible());
}

TEST_F(MainWindowTest, AboutEntryAndItsSeparatorGoWhenString101IsEmpty) {
    // The override must be in place before the window builds its menu. It holds for the whole
    // program, so it is lifted right after the start and later tests see the usual text.
    overrideString(101, std::string());
    auto w = startWindow(false);
    overrideString(101, std::nullopt);
    std::vector<std::string> texts;
    for (QAction* a : w->windowMenu()->actions())
        texts.push_back(a->isSeparator() ? "-" : a->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"-", "&Properties", "-", "&Ask-Answer-Script", "-",
                                               "&Hide dialog"}));
}

TEST_F(MainWindowTest, NoButtonLooksLikeTheDefaultAndEnterDoesWhatItAlwaysDid) {
    auto w = windowAfterAPollOf("two", "two");
    w->show();
    QCoreApplication::processEvents();
    auto* history = w->controlAs<QPushButton>(IDC_HISTORY);
    ASSERT_NE(history, nullptr);
    // Enter closes the window unless History Lines has the focus: drawn as the default button
    // (the focused one too), History Lines would promise what Enter does not do.
    history->setFocus();
    EXPECT_FALSE(history->isDefault());
    EXPECT_FALSE(history->autoDefault());

    CloseCounter closes;
    w->installEventFilter(&closes);
    pressKey(history, Qt::Key_Return);
    EXPECT_EQ(closes.count, 0);
    ASSERT_EQ(w->logList()->count(), 2) << "Enter on History Lines shows the history";
    EXPECT_EQ(w->logList()->item(1)->text().toStdString(), "two");
    w->logList()->setFocus();
    pressKey(w->logList(), Qt::Key_Return);
    EXPECT_EQ(closes.count, 1) << "Enter anywhere else closes the window";
    w->removeEventFilter(&closes);
}

TEST_F(MainWindowTest, ShiftF10OpensTheWindowsCommandsWhereverTheFocusIs) {
    auto w = startWindow(false);
    w->show();
    QCoreApplication::processEvents();
    struct Case {
        const char* what;
        int focus;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool opens;
    };
    const Case cases[] = {
        {"Shift+F10 in the log list", IDC_LOG, Qt::Key_F10, Qt::ShiftModifier, true},
        {"Shift+F10 on History Lines", IDC_HISTORY, Qt::Key_F10, Qt::ShiftModifier, true},
        {"Shift+F10 on Run Thread", IDC_RUNTHREAD, Qt::Key_F10, Qt::ShiftModifier, true},
        {"F10 alone", IDC_LOG, Qt::Key_F10, Qt::NoModifier, false},
    };
    for (const Case& c : cases) {
        QWidget* focus = w->control(c.focus);
        focus->setFocus();
        pressKey(focus, c.key, c.modifiers);
        EXPECT_EQ(w->windowMenu()->isVisible(), c.opens) << c.what;
        w->windowMenu()->hide();
    }
}

TEST_F(MainWindowTest, MenusTakeTheDialogsFont) {
    auto w = startWindow(false);
    const int points = w->font().pointSize();
    // Pins the size itself, so that the comparisons below are made against a known value.
    ASSERT_EQ(points, 8);
    EXPECT_EQ(w->windowMenu()->font().pointSize(), points);
    // The tray icon's menu, and any other menu made later.
    ASSERT_TRUE(w->tray());
    // The menu is reached through its action's parent; the cast gives null if that parent is not a
    // menu.
    auto* trayMenu = qobject_cast<QMenu*>(w->tray()->showWindowAction()->parent());
    ASSERT_NE(trayMenu, nullptr);
    // A menu takes its font when it is polished, before it is first shown.
    trayMenu->ensurePolished();
    EXPECT_EQ(trayMenu->font().pointSize(), points);
    // Has no parent to inherit a font from, so its size must come from a setting for all menus.
    QMenu later;
    later.ensurePolished();
    EXPECT_EQ(later.font().pointSize(), points);
}

// A desktop font larger than the default scales the window and every menu alike.
TEST_F(MainWindowTest, MenusAndTheLogFollowALargerDesktopFont) {
    const QFont saved = QApplication::font();
    QFont large = saved;
    large.setPointSizeF(14);
    QApplication::setFont(large);
    const qreal points =
        8 * 14 / QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    {
        auto w = startWindow(false);
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), points);
        EXPECT_DOUBLE_EQ(w->windowMenu()->font().pointSizeF(), points);
        EXPECT_DOUBLE_EQ(w->logList()->font().pointSizeF(), points);
        auto* trayMenu = qobject_cast<QMenu*>(w->tray()->showWindowAction()->parent());
        ASSERT_NE(trayMenu, nullptr);
        trayMenu->ensurePolished();
        EXPECT_DOUBLE_EQ(trayMenu->font().pointSizeF(), points);
    }
    QApplication::setFont(saved);
    auto w = startWindow(false);
    EXPECT_DOUBLE_EQ(w->windowMenu()->font().pointSizeF(), 8.0) << "back at the default";
}

TEST_F(MainWindowTest, ScreenReadersFindTheLogListByItsName) {
    auto w = startWindow(false);
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(w->logList());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name).toStdString(), "Log");
    w->collector().countInserted(3);
    QCoreApplication::processEvents();
    QAccessibleInterface* inserted =
        QAccessible::queryAccessibleInterface(w->control(IDC_INSERTED));
    ASSERT_NE(inserted, nullptr);
    EXPECT_EQ(inserted->text(QAccessible::Name).toStdString(),
              "Total SQL lines: " + w->text(IDC_INSERTED));
}

TEST_F(MainWindowTest, AnEntryHoldingLineBreaksShowsOnOneLineWithMarks) {
    auto w = startWindow(false);
    w->show();
    w->logList()->clear();
    // A one-line entry to measure the other against.
    w->addLogLine("plain");
    w->addLogLine("driver said:\r\nline two\rline three\nend\r\n");
    QCoreApplication::processEvents();
    QListWidget* list = w->logList();
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->visualItemRect(list->item(1)).height(),
              list->visualItemRect(list->item(0)).height());
    // CR LF counts as one break, and a lone CR or LF as one each, so the three inner breaks give
    // three marks. The break at the end gives none.
    EXPECT_EQ(platform::gui::TabStopDelegate::shownText(list->item(1)->text()),
              QStringLiteral("driver said:\u00B6line two\u00B6line three\u00B6end"));
    // The entry itself keeps its text.
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toByteArray().toStdString(),
              "driver said:\r\nline two\rline three\nend\r\n");
}

// The router's table comes as runs of spaces, which History Lines makes tabs: its heading and its
// rows line up in columns whatever the width of an address in the list's face.
TEST_F(MainWindowTest, HistoryHeadingAndRowsShareTheirColumns) {
    auto w = windowAfterAPollOf(
        "gw1#show ip accounting checkpoint\r\n"
        "   Source           Destination              Packets               Bytes\r\n"
        " 10.0.130.249     10.1.168.201                  44151            13245300\r\n"
        " 10.0.41.123      10.1.5.9                      83524            11275740\r\n"
        " 10.0.3.1         10.1.2.3                          7                 306\r\n"
        "\r\n"
        "r1#",
        "r1#");
    w->show();
    w->onHistoryLines();
    QCoreApplication::processEvents();
    QListWidget* list = w->logList();
    auto* delegate = qobject_cast<platform::gui::TabStopDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    ASSERT_EQ(list->count(), 8) << testing::PrintToString(listed(*w));
    auto starts = [&](int row) {
        return delegate->runStarts(list->model()->index(row, 0), list->font());
    };
    const std::vector<qreal> heading = starts(2);
    ASSERT_EQ(heading.size(), 5u);
    for (int row = 3; row <= 5; ++row)
        EXPECT_EQ(starts(row), heading) << list->item(row)->text().toStdString();
    // Each column starts past the widest cell before it, on a tab stop.
    const QFontMetricsF fm(list->font());
    const int tab = w->mapDialogRect(0, 0, 32, 0).width();
    for (std::size_t k = 1; k < heading.size(); ++k) {
        EXPECT_EQ(std::fmod(heading[k], tab), 0.0) << "column " << k;
        qreal widest = 0;
        for (int row = 1; row <= 5; ++row) {
            const QStringList runs = list->item(row)->text().split(QLatin1Char('\t'));
            if (runs.size() > qsizetype(k))
                widest = std::max(widest, starts(row)[k - 1] +
                                              fm.horizontalAdvance(runs[qsizetype(k - 1)]));
        }
        EXPECT_GT(heading[k], widest) << "column " << k;
    }
    // An entry alone in its column block keeps the plain tab stops.
    EXPECT_EQ(starts(7), std::vector<qreal>{0});
}

// OK in a settings dialog asks once whether to restart, when a value the collector read at its
// start has changed; Yes closes the window as a close does, with the restart asked for.
TEST_F(MainWindowTest, OkThatChangesWhatTheCollectorUsesOffersARestart) {
    using platform::gui::MessageBox;
    const std::string question =
        "The new settings take effect when Tolvar starts again. Restart Tolvar now?";
    struct Case {
        const char* what;
        int command;
        std::function<void(platform::gui::TemplateDialog&)> edit;
        bool ok;
        std::optional<int> answer; // none: no question may come
        bool restarts;
    };
    auto typeInto = [](int id, const char* text) {
        return [id, text](platform::gui::TemplateDialog& d) { d.setText(id, text); };
    };
    const std::vector<Case> cases = {
        {"router address, Yes", ID_SYS_PROPERTIES, typeInto(IDC_ROUTER_IP, "10.9.9.9"), true,
         platform::gui::IDYES, true},
        {"router address, No", ID_SYS_PROPERTIES, typeInto(IDC_ROUTER_IP, "10.9.9.9"), true,
         platform::gui::IDNO, false},
        {"interval", ID_SYS_PROPERTIES, typeInto(IDC_ASK_TIME, "600"), true, platform::gui::IDYES,
         true},
        {"database login", ID_SYS_PROPERTIES, typeInto(IDC_DB_USER, "ops"), true,
         platform::gui::IDYES, true},
        {"nothing changed", ID_SYS_PROPERTIES, [](platform::gui::TemplateDialog&) {}, true,
         std::nullopt, false},
        {"router password only (Test Router's)", ID_SYS_PROPERTIES,
         typeInto(IDC_ROUTER_PASSWORD, "new"), true, std::nullopt, false},
        {"name resolution only (each loader reads it)", ID_SYS_PROPERTIES,
         [](platform::gui::TemplateDialog& d) { d.setChecked(IDC_RESOLVE_DNS, true); }, true,
         std::nullopt, false},
        {"Cancel after a change", ID_SYS_PROPERTIES, typeInto(IDC_ROUTER_IP, "10.9.9.9"), false,
         std::nullopt, false},
        {"script, Yes", ID_SYS_SCRIPT, typeInto(IDC_RULES, "a;b"), true, platform::gui::IDYES,
         true},
        {"script unchanged", ID_SYS_SCRIPT, [](platform::gui::TemplateDialog&) {}, true,
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        store().writeProfileString("Global", "CmdWaitAnswer", "x;y");
        store().writeProfileInt("Global", "RouterAskTime", 180);
        store().writeProfileString("Global", "DbUser", "");
        store().writeProfileString("Global", "RouterPassword", "");
        store().writeProfileInt("Global", "IPresolveDNS", 0);
        auto w = startWindow();
        w->show();
        MessageBox::clearShown();
        // Unanswered, a question that must not come would be No: its count tells.
        if (c.answer)
            MessageBox::setNextAnswer(*c.answer);
        // The dialog, once its modal loop shows it.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            platform::gui::TemplateDialog* d = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top != w.get() && top->isVisible() && top->isModal())
                    d = qobject_cast<platform::gui::TemplateDialog*>(top);
            if (!d)
                return;
            poll.stop();
            c.edit(*d);
            if (c.ok)
                QMetaObject::invokeMethod(d->control(platform::IDOK), "click");
            else
                d->reject();
        });
        poll.start(10);
        w->onSysCommand(c.command);
        // The close asks the application loop, which a test has not, to end.
        QCoreApplication::removePostedEvents(QCoreApplication::instance(), QEvent::Quit);
        EXPECT_EQ(MessageBox::shownCount(), c.answer ? 1 : 0) << MessageBox::lastText();
        if (c.answer) {
            EXPECT_EQ(MessageBox::lastText(), question);
        }
        EXPECT_EQ(w->restartRequested(), c.restarts);
        EXPECT_EQ(w->isDestroyed(), c.restarts) << "Yes closes the window as a close does";
    }
}

TEST_F(MainWindowTest, CloseDuringAPollClosesByItselfOnceThePollReturns) {
    // A router that takes the command and never answers: the poll waits in its event loop.
    bool closedDuringThePoll = false;
    std::unique_ptr<CTolvarDlg> w;
    LoopbackServer server([&](LoopbackServer::Peer& peer) {
        if (!peer.waitFor("show\r", 30s))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] {
                ASSERT_TRUE(w->collector().polling());
                w->close();
                closedDuringThePoll = true;
                EXPECT_FALSE(w->isDestroyed()) << "the poll must return to the tick first";
            },
            Qt::QueuedConnection);
    });
    router = "127.0.0.1:" + std::to_string(server.port());
    store().writeProfileString("Global", "CmdWaitAnswer", storedFormOf("show\\r;r1#"));
    w = startWindow(false);
    w->show();
    pollOnce(*w);
    EXPECT_TRUE(closedDuringThePoll);
    EXPECT_TRUE(w->isDestroyed()) << "the deferred close must follow the poll by itself";
}

} // namespace
