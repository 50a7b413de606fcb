// The dialogs built from their templates, the About box, the script editor, the tray icon, the
// message box hooks and the string table, on real widgets (offscreen).

#include "platform/Notifications.h"
#include "platform/SettingsStore.h"
#include "platform/gui/DesktopFont.h"
#include "platform/gui/GroupFrame.h"
#include "platform/gui/MessageBox.h"
#include "platform/gui/TabStopDelegate.h"
#include "platform/gui/TemplateDialog.h"
#include "resources/DialogTemplates.h"
#include "resources/Icons.h"
#include "resources/Strings.h"
#include "tests/support/TempDir.h"
#include "tests/support/WidgetApp.h"
#include "ui/CAboutDlg.h"
#include "ui/CCmdWaitAnswerScript.h"
#include "ui/CPropertyDlg.h"
#include "ui/CTrayNot.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

using platform::gui::TemplateDialog;
using testsupport::TempDir;

namespace {

// One row of a template as the test expects it. Rows are matched to the dialog by index, so their
// order must be the template's. The four numbers are dialog units, which the test turns into
// pixels with the dialog's base units.
struct Expected {
    // -1 marks a control that cannot be looked up by id; it is then checked through its index
    // alone.
    int id;
    // Compared with the meta-object's class name, which is exact: a subclass that declares
    // Q_OBJECT would report its own name here, one that does not reports its base's.
    const char* widgetClass;
    const char* text;
    int x, y, cx, cy;
};

// The main window's controls in their template order.
const std::vector<Expected> MAIN_WINDOW = {
    {IDC_LOG, "QListWidget", "", 7, 7, 367, 228},
    {-1, "QLabel", "Ask router:", 385, 7, 35, 8},
    {IDC_COUNTDOWN, "QLabel", "Timer", 425, 7, 31, 8},
    {IDC_HISTORY, "QPushButton", "History Lines", 390, 18, 66, 14},
    {-1, "QGroupBox", "Read Router", 390, 36, 66, 29},
    {IDC_READLINES, "QLabel", "Read Lines", 402, 49, 41, 12},
    {-1, "QGroupBox", "Total SQL lines", 390, 65, 66, 30},
    {IDC_INSERTED, "QLabel", "SQL Lines", 402, 77, 41, 12},
    {-1, "QGroupBox", "Rest SQL lines", 390, 100, 66, 28},
    {IDC_RESTLINES, "QLabel", "", 402, 113, 41, 12},
    {-1, "QGroupBox", "SQL Thread", 390, 185, 66, 50},
    {IDC_RUNTHREAD, "QCheckBox", "Run Thread", 396, 198, 54, 10},
    {IDC_THREADS, "QLabel", "work", 396, 215, 54, 12},
};

// The caption as its kind of widget stores it. A widget of another kind, such as the log list,
// gives an empty string, which is why its row in the table expects "".
std::string widgetText(QWidget* w) {
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w))
        text = label->text();
    else if (auto* button = qobject_cast<QAbstractButton*>(w))
        text = button->text();
    else if (auto* group = qobject_cast<QGroupBox*>(w))
        text = group->title();
    return text.toStdString();
}

// The controls reached by Tab from the first one, in order, as their ids.
std::vector<int> tabOrder(const TemplateDialog& dialog, int firstId) {
    // The reverse of control(): from widget to id. Controls without an id are left out, so the
    // walk below passes over them silently.
    std::map<QWidget*, int> ids;
    for (const auto& c : dialog.dialogLayout().controls)
        if (c.id >= 0)
            ids[dialog.control(c.id)] = c.id;
    std::vector<int> order;
    QWidget* first = dialog.control(firstId);
    QWidget* w = first;
    // Qt's focus chain is a ring, so the walk ends when it is back at the first control. The test
    // comes after the step because the walk also starts there.
    do {
        // The policy is a set of bits: StrongFocus contains TabFocus, ClickFocus does not. The id
        // check drops widgets that Qt itself puts in the chain, such as the inner parts of a
        // scrolling list.
        if ((w->focusPolicy() & Qt::TabFocus) && ids.count(w))
            order.push_back(ids[w]);
        w = w->nextInFocusChain();
    } while (w && w != first);
    return order;
}

// A key event made here creates Qt's default keyboard as a child of the application and registers
// it in a global list. The application object lives until exit, so that list must be made before
// it, or it is gone when the application deletes the keyboard.
const bool deviceListFirst = (QInputDevice::devices(), true);

// Delivers press and release straight to the widget, so neither focus nor an active window is
// needed and the effect is complete on return. A press the widget ignores climbs to its parent,
// which is how Enter in a field reaches the dialog. With key 0 the text alone says what was typed.
void sendKey(QWidget* w, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// The ids a signal of the dialog carries, in order; the vector lives as long as the dialog.
template <class Signal> const std::vector<int>& recorded(TemplateDialog& dialog, Signal signal) {
    // On the heap because the returned reference and the connected lambda both outlive this call.
    // Callers must not read it after the dialog is gone.
    auto* ids = new std::vector<int>;
    QObject::connect(&dialog, signal, &dialog, [ids](int id) { ids->push_back(id); });
    // QObject emits destroyed from its own destructor, after QWidget has deleted the child
    // controls, so the vector outlasts the whole teardown of the widgets.
    QObject::connect(&dialog, &QObject::destroyed, [ids] { delete ids; });
    return *ids;
}

// Runs the dialog modally and does `action` once its loop is running.
template <class F> int execWith(QDialog& dialog, F action) {
    // The timer has to be set before exec(), which blocks. With a delay of 0 it fires on the
    // loop's first pass. The action must bring the dialog to an end, or exec() does not return.
    QTimer::singleShot(0, &dialog, action);
    return dialog.exec();
}

// GoogleTest builds a new fixture object for each test, so each has its own TempDir and its own
// settings path under it. Tests that store something depend on this to start with nothing stored.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the application is asked for, so that whatever reads the variable while it
        // starts finds the test's folder.
        setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
        testsupport::widgetApp();
        // Points the shared store at a file below the same folder. The file and its folder are not
        // created here.
        platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar" / "tolvar.ini");
    }
    platform::SettingsStore& store() { return platform::SettingsStore::instance(); }

    TempDir dir;
};

TEST_F(DialogTest, MainWindowTemplateBuildsEveryControlWhereItsUnitsPutIt) {
    TemplateDialog dialog(dialogTemplate(IDD_TOLVAR_DIALOG));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Tolvar"));

    // Base units from the dialog font, worked out here independently.
    const QFontMetrics fm(dialog.font());
    // Average width of the 52 letters, rounded to the nearest pixel in integers: an advance of 338
    // gives 338 / 26 = 13, then (13 + 1) / 2 = 7, where the exact average is 6.5.
    const int bx = (fm.horizontalAdvance(
                        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                        26 +
                    1) /
                   2;
    const int by = fm.height();
    // Fatal on failure, since each expected pixel value below is worked out from these two
    // numbers.
    ASSERT_EQ(dialog.baseUnits(), QSize(bx, by));
    // A horizontal unit is a quarter of the base width, a vertical one an eighth of the base
    // height, and fractions are cut off. With base units of 6 by 13 the window is 463 * 6 / 4 =
    // 694 wide and 242 * 13 / 8 = 393 high.
    EXPECT_EQ(dialog.size(), QSize(463 * bx / 4, 242 * by / 8));
    // Equal limits mean that the user cannot resize the window.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());

    // Must hold before the loop, which uses one index for both the table and the dialog's
    // controls.
    ASSERT_EQ(dialog.dialogLayout().controls.size(), MAIN_WINDOW.size());
    for (std::size_t i = 0; i < MAIN_WINDOW.size(); ++i) {
        const Expected& e = MAIN_WINDOW[i];
        SCOPED_TRACE(e.text);
        QWidget* w = dialog.controlAt(i);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), e.widgetClass);
        EXPECT_EQ(widgetText(w), e.text);
        if (e.id >= 0) {
            // Looking up by id and by index must lead to the same widget.
            EXPECT_EQ(dialog.control(e.id), w);
            EXPECT_EQ(dialog.text(e.id), e.text);
        }
        // Multiplied before dividing, so that the fraction is lost once, at the end: x = 7 with a
        // base width of 6 gives 42 / 4 = 10, while dividing first would give 1 * 6 = 6.
        const QRect expected(e.x * bx / 4, e.y * by / 8, e.cx * bx / 4, e.cy * by / 8);
        // Sunken labels show their box as a frame, so they must fill it exactly and are checked in
        // the other branch with the buttons, groups and list.
        if (dialog.dialogLayout().controls[i].kind == platform::ControlKind::Static &&
            !(dialog.dialogLayout().controls[i].style & platform::StyleSunken)) {
            // A one-line caption may run on past its box when the face is wider.
            EXPECT_EQ(w->pos(), expected.topLeft());
            EXPECT_EQ(w->height(), expected.height());
            EXPECT_GE(w->width(), expected.width());
        } else {
            EXPECT_EQ(w->geometry(), expected);
        }
    }

    // Three stops out of thirteen controls: the labels and group boxes take no focus from Tab.
    EXPECT_EQ(tabOrder(dialog, IDC_LOG), (std::vector<int>{IDC_LOG, IDC_HISTORY, IDC_RUNTHREAD}));
    // Group boxes frame their controls without taking their clicks.
    for (std::size_t i : {4u, 6u, 8u, 10u})
        EXPECT_TRUE(dialog.controlAt(i)->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(dialog.controlAs<QLabel>(IDC_READLINES)->frameShadow(), QFrame::Sunken);
}

TEST_F(DialogTest, RunThreadTogglesItselfAndReportsTheClick) {
    TemplateDialog dialog(dialogTemplate(IDD_TOLVAR_DIALOG));
    const std::vector<int>& clicks = recorded(dialog, &TemplateDialog::commandClicked);
    // Ticked first, so that the click below has to untick it; a click that was reported but did
    // not toggle would leave the box ticked and fail.
    dialog.setChecked(IDC_RUNTHREAD, true);
    EXPECT_TRUE(clicks.empty()); // ticking it by program is no click
    dialog.controlAs<QCheckBox>(IDC_RUNTHREAD)->click();
    EXPECT_FALSE(dialog.isChecked(IDC_RUNTHREAD));
    EXPECT_EQ(clicks, std::vector<int>{IDC_RUNTHREAD});
}

TEST_F(DialogTest, LogListExpandsTabsAndScrollsSideways) {
    TemplateDialog dialog(dialogTemplate(IDD_TOLVAR_DIALOG));
    auto* list = dialog.controlAs<QListWidget>(IDC_LOG);
    auto* delegate = qobject_cast<platform::gui::TabStopDelegate*>(list->itemDelegate());
    ASSERT_NE(delegate, nullptr);

    // Default tab stops: every 32 dialog units, i.e. every 8 average characters.
    const int tab = 8 * dialog.baseUnits().width();
    const QFont font = list->font();
    const QFontMetricsF fm(font);
    // A tab at the start of the line moves to the first stop, so the x begins at `tab`.
    EXPECT_DOUBLE_EQ(delegate->expandedWidth(QStringLiteral("\tx"), font),
                     tab + fm.horizontalAdvance(QStringLiteral("x")));
    // A tab moves to the next stop instead of adding a fixed width: "ab" is narrower than one
    // stop, so the x lands where it did without it.
    EXPECT_DOUBLE_EQ(delegate->expandedWidth(QStringLiteral("ab\tx"), font),
                     tab + fm.horizontalAdvance(QStringLiteral("x")));
    // The second tab starts exactly on the first stop and must still go on to the second one.
    EXPECT_DOUBLE_EQ(delegate->expandedWidth(QStringLiteral("a\t\tx"), font),
                     2 * tab + fm.horizontalAdvance(QStringLiteral("x")));

    list->addItem(QStringLiteral("short"));
    EXPECT_FALSE(list->item(0)->text().contains(QLatin1Char(' ')));
    // The list is 367 units wide, about 92 average characters, so 400 capitals are sure to run
    // past its edge.
    list->addItem(QString(400, QLatin1Char('W')));
    dialog.show();
    // Item views put off their layout, and the scroll range is known once the pending events have
    // run.
    QCoreApplication::processEvents();
    EXPECT_GT(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(list->item(1)->text().size(), 400); // entries keep their text; only drawing expands
}

TEST_F(DialogTest, PropertiesTemplateFieldsBehaveAsTheirStylesSay) {
    TemplateDialog dialog(dialogTemplate(IDD_PROPERTIES));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Properties"));
    // Relies on the dialog's own conversion, which the main window's test checks against figures
    // worked out separately.
    EXPECT_EQ(dialog.size(), dialog.mapDialogRect(0, 0, 305, 202).size());

    for (int id : {IDC_DB_USER_PASSWORD, IDC_ROUTER_PASSWORD, IDC_ROUTER_SECRET})
        EXPECT_EQ(dialog.controlAs<QLineEdit>(id)->echoMode(), QLineEdit::Password) << id;
    for (int id : {IDC_ROUTER_IP, IDC_DB_USER, IDC_ASK_TIME})
        EXPECT_EQ(dialog.controlAs<QLineEdit>(id)->echoMode(), QLineEdit::Normal) << id;

    // Digits only for the interval.
    auto* interval = dialog.controlAs<QLineEdit>(IDC_ASK_TIME);
    // Typed one at a time, with two characters the field must refuse between the digits. They are
    // dropped without blocking what follows, which leaves 1, 8 and 0.
    for (const char* typed : {"1", "8", "x", "-", "0"})
        sendKey(interval, 0, QString::fromLatin1(typed));
    EXPECT_EQ(dialog.text(IDC_ASK_TIME), "180");

    auto* connectString = dialog.controlAs<QPlainTextEdit>(IDC_CONNECT_STRING);
    ASSERT_NE(connectString, nullptr);
    EXPECT_EQ(connectString->lineWrapMode(), QPlainTextEdit::WidgetWidth);

    auto* answer = dialog.controlAs<QPlainTextEdit>(IDC_ROUTER_ANSWER);
    ASSERT_NE(answer, nullptr);
    EXPECT_TRUE(answer->isReadOnly());
    EXPECT_EQ(answer->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(answer->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // A child counts as invisible until its window is shown, so the answer box can be tested for
    // being hidden from here on. The user field, visible at the same moment, proves that the
    // window is really up.
    dialog.show();
    EXPECT_FALSE(answer->isVisible());
    EXPECT_TRUE(dialog.control(IDC_DB_USER)->isVisible());

    auto* dns = dialog.controlAs<QCheckBox>(IDC_RESOLVE_DNS);
    dns->click();
    EXPECT_TRUE(dialog.isChecked(IDC_RESOLVE_DNS));

    const auto& controls = dialog.dialogLayout().controls;
    // Picked by kind and by its row in dialog units, because its text is the thing being checked.
    const auto router = std::find_if(controls.begin(), controls.end(), [](const auto& c) {
        return c.kind == platform::ControlKind::GroupBox && c.y == 111;
    });
    ASSERT_NE(router, controls.end());
    // The distance from the first control is the index controlAt() expects, both following the
    // template's order. The space at the end of the title belongs to the template and must be
    // kept.
    EXPECT_EQ(widgetText(dialog.controlAt(std::size_t(router - controls.begin()))), "Router ");

    // Captions show whole whatever the face.
    for (std::size_t i = 0; i < controls.size(); ++i) {
        if (controls[i].kind != platform::ControlKind::Static)
            continue;
        auto* label = qobject_cast<QLabel*>(dialog.controlAt(i));
        // Measured with the label's own font, so the check holds for whatever face the machine
        // provides.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()))
            << controls[i].text;
    }

    // tabOrder() does not look at visibility, so the hidden answer box is missing from this list
    // because Tab does not stop at it, not because it is hidden.
    EXPECT_EQ(
        tabOrder(dialog, IDC_DB_USER),
        (std::vector<int>{IDC_DB_USER, IDC_DB_USER_PASSWORD, IDC_CONNECT_STRING, platform::IDOK,
                          platform::IDCANCEL, IDC_CONNECT, IDC_ROUTER_IP, IDC_ROUTER_PASSWORD,
                          IDC_ROUTER_SECRET, IDC_TEST_ROUTER, IDC_ASK_TIME, IDC_RESOLVE_DNS}));
}

TEST_F(DialogTest, EditChangedReportsTypingOnly) {
    TemplateDialog dialog(dialogTemplate(IDD_PROPERTIES));
    const std::vector<int>& changes = recorded(dialog, &TemplateDialog::editChanged);
    // Set after the recorder is connected, so a signal sent for a change by program would be seen.
    // Both kinds of field are tried, as one is a line edit and the other a plain text edit.
    dialog.setText(IDC_ROUTER_IP, "10.0.0.1");
    dialog.setText(IDC_CONNECT_STRING, "DSN=x");
    EXPECT_TRUE(changes.empty());
    sendKey(dialog.control(IDC_ROUTER_IP), Qt::Key_9, QStringLiteral("9"));
    sendKey(dialog.control(IDC_CONNECT_STRING), Qt::Key_Y, QStringLiteral("y"));
    // One entry for each key typed: the release that sendKey() sends after the press must not
    // count as a second change.
    EXPECT_EQ(changes, (std::vector<int>{IDC_ROUTER_IP, IDC_CONNECT_STRING}));
    // Setting a line edit's text leaves the cursor at its end, so the 9 is appended.
    EXPECT_EQ(dialog.text(IDC_ROUTER_IP), "10.0.0.19");
}

TEST_F(DialogTest, LatinOneTextsSurviveAWidget) {
    TemplateDialog dialog(dialogTemplate(IDD_PROPERTIES));
    // Single bytes above 0x7f that do not form valid UTF-8. Read as UTF-8 they would turn into
    // replacement characters and the password would come back changed.
    const std::string bytes = "pw\xe9\xff\xa7";
    dialog.setText(IDC_ROUTER_PASSWORD, bytes);
    EXPECT_EQ(dialog.text(IDC_ROUTER_PASSWORD), bytes);
    // A plain text edit keeps lines as blocks and hands them back joined by a bare line feed, so
    // the carriage return has to be put back when the text is read.
    dialog.setText(IDC_ROUTER_ANSWER, "first\r\nsecond\xe4");
    EXPECT_EQ(dialog.text(IDC_ROUTER_ANSWER), "first\r\nsecond\xe4");
}

// How each way of ending a dialog ends it.
TEST_F(DialogTest, EnterEscapeAndTheButtonsEndTheDialog) {
    struct Case {
        const char* what;
        int expected;
        std::function<void(TemplateDialog&)> act;
    };
    const std::vector<Case> cases = {
        {"OK", QDialog::Accepted,
         [](TemplateDialog& d) { d.controlAs<QPushButton>(platform::IDOK)->click(); }},
        {"Cancel", QDialog::Rejected,
         [](TemplateDialog& d) { d.controlAs<QPushButton>(platform::IDCANCEL)->click(); }},
        {"Escape", QDialog::Rejected, [](TemplateDialog& d) { sendKey(&d, Qt::Key_Escape); }},
        {"close box", QDialog::Rejected, [](TemplateDialog& d) { d.close(); }},
        // A one-line field and the wrapping connection string leave Enter to the default button.
        {"Enter in a field", QDialog::Accepted,
         [](TemplateDialog& d) { sendKey(d.control(IDC_ROUTER_IP), Qt::Key_Return); }},
        {"Enter in the connection string", QDialog::Accepted,
         [](TemplateDialog& d) { sendKey(d.control(IDC_CONNECT_STRING), Qt::Key_Return); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new dialog for each case, so that neither the result nor the text of the one before
        // can carry over.
        TemplateDialog dialog(dialogTemplate(IDD_PROPERTIES));
        dialog.setText(IDC_CONNECT_STRING, "DSN=x");
        EXPECT_EQ(execWith(dialog, [&] { c.act(dialog); }), c.expected);
        // Enter must not have left a line break in the connection string, which a plain text edit
        // would otherwise insert.
        EXPECT_EQ(dialog.text(IDC_CONNECT_STRING), "DSN=x");
    }
}

TEST_F(DialogTest, AboutBoxShowsItsIconTitleAndOk) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Tolvar"));
    EXPECT_EQ(about.size(), about.mapDialogRect(0, 0, 235, 62).size());
    // Guards the lookups by index that follow.
    ASSERT_EQ(about.dialogLayout().controls.size(), 3u);
    EXPECT_EQ(widgetText(about.controlAt(1)), "Tolvar Version 1.0");
    auto* icon = qobject_cast<QLabel*>(about.controlAt(0));
    ASSERT_NE(icon, nullptr);
    const QImage image = icon->pixmap().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::yellow));                               // ground
    EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red)); // cross
    auto* ok = about.controlAs<QPushButton>(platform::IDOK);
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    // Return is sent to the dialog itself, not to a button, so it is the default button that
    // accepts.
    EXPECT_EQ(execWith(about, [&] { sendKey(&about, Qt::Key_Return); }), QDialog::Accepted);
}

TEST_F(DialogTest, IconsHaveTheirSizesAndColours) {
    const QList<QSize> sizes = {QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32),
                                QSize(48, 48)};
    // The lists are compared in order, so the sizes must come from smallest to largest.
    EXPECT_EQ(appIcon().availableSizes(), sizes);
    EXPECT_EQ(busyIcon().availableSizes(), sizes);
    const QImage busy = iconPixmap(131, 32).toImage();
    ASSERT_EQ(busy.size(), QSize(32, 32));
    EXPECT_EQ(busy.pixelColor(0, 0), QColor(Qt::white));
    // The 2's bottom bar.
    EXPECT_EQ(busy.pixelColor(16, 27), QColor(Qt::red));
    // An id without an icon gives a null pixmap, not some other icon in its place.
    EXPECT_TRUE(iconPixmap(999, 32).isNull());
}

// What a tray of any common size asks the icon for is an image drawn for that size, not one
// scaled from another: the very pixels of the drawn file.
TEST_F(DialogTest, TrayIconsAreDrawnAtEveryTraySize) {
    for (const int size : {16, 22, 24, 32, 48}) {
        for (const auto& [icon, file] :
             {std::pair{appIcon(), QStringLiteral(":/icons/tolvar-%1.png")},
              std::pair{busyIcon(), QStringLiteral(":/icons/tolvar-busy-%1.png")}}) {
            SCOPED_TRACE(file.arg(size).toStdString());
            // Both images are brought to one format, because QImage treats images of different
            // formats as unequal even when they look the same.
            const QImage drawn = QImage(file.arg(size)).convertToFormat(QImage::Format_ARGB32);
            // A resource that is not there loads as a null image; stopping here keeps two null
            // images from passing as equal below.
            ASSERT_EQ(drawn.size(), QSize(size, size));
            // The ratio of 1.0 makes the requested size a size in real pixels, whatever the scale
            // of the screen.
            const QImage shown = icon.pixmap(QSize(size, size), 1.0)
                                     .toImage()
                                     .convertToFormat(QImage::Format_ARGB32);
            EXPECT_EQ(shown, drawn);
        }
    }
}

// Running the dialog modally, `during` is called in its loop; the loop ends once `done` holds,
// or after two seconds. True when `done` held.
bool execUntil(QDialog& dialog, const std::function<void()>& during,
               const std::function<bool()>& done) {
    // Written from the poll while exec() is still running, hence the capture by reference. It
    // stays false when the dialog ends by itself before `done` was seen to hold.
    bool held = false;
    QTimer::singleShot(0, &dialog, [&] {
        during();
        QTimer* poll = new QTimer(&dialog);
        // 200 ticks of 10 ms make the two seconds.
        int left = 200;
        // `poll` and `left` are copied, since the enclosing lambda has returned before the first
        // tick. The other captures refer to variables of execUntil() or its caller, which are
        // still there while exec() runs.
        QObject::connect(poll, &QTimer::timeout, &dialog, [&, poll, left]() mutable {
            // The count goes down on ticks where `done` fails. The second call of `done` then
            // decides the result, so a condition met at the very last moment still counts.
            if (done() || --left == 0) {
                held = done();
                poll->stop();
                dialog.reject();
            }
        });
        poll->start(10);
    });
    dialog.exec();
    return held;
}

// Adds nothing to the fixture; it gives the tests on windows and layout a suite name of their own.
class DialogLayout : public DialogTest {};

TEST_F(DialogLayout, ModalDialogsCarryNoMinimizeOrMaximizeButton) {
    for (const int id : {IDD_ABOUTBOX, IDD_TOLVAR_DIALOG, IDD_PROPERTIES, IDD_CMDWAITANSWER}) {
        TemplateDialog dialog(dialogTemplate(id));
        const Qt::WindowFlags flags = dialog.windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint) << id;
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint) << id;
        EXPECT_TRUE(flags & Qt::WindowCloseButtonHint) << id;
        // windowType() leaves out the hint bits tested above and compares just the kind of window.
        EXPECT_EQ(dialog.windowType(), Qt::Dialog) << id;
    }
}

TEST_F(DialogLayout, ModalDialogOpenedWithoutParentBelongsToTheWindowItWasOpenedFrom) {
    // Without a transient parent the window manager takes the dialog for a window of its own:
    // openbox then iconifies it alone, and the window it blocks has no way back to it.
    TemplateDialog owner(dialogTemplate(IDD_TOLVAR_DIALOG));
    owner.show();
    // The About box is given no parent, so the active window is what tells it where it was opened
    // from.
    owner.activateWindow();
    CAboutDlg about;
    QWindow* parent = nullptr;
    // The native window exists once the dialog is shown, so its transient parent is read inside
    // the modal loop. `done` holds at once, which closes the box on the first tick.
    execUntil(
        about,
        [&] { parent = about.windowHandle() ? about.windowHandle()->transientParent() : nullptr; },
        [] { return true; });
    // Without this, two null pointers would compare equal and the next line would prove nothing.
    ASSERT_NE(owner.windowHandle(), nullptr);
    EXPECT_EQ(parent, owner.windowHandle());
}

TEST_F(DialogLayout, MinimizedModalDialogComesBackAndAHiddenOneLetsGo) {
    // Minimized, a modal dialog would hold every other window while nobody sees it.
    CAboutDlg about;
    std::string seen;
    const bool back = execUntil(
        about, [&] { about.showMinimized(); },
        [&] {
            // Rewritten on each poll, so a failure prints the state the window was in last.
            seen = "minimized=" + std::to_string(bool(about.windowState() & Qt::WindowMinimized)) +
                   " visible=" + std::to_string(about.isVisible());
            // Both conditions are needed: a minimized window can still count as visible to Qt.
            return about.isVisible() && !(about.windowState() & Qt::WindowMinimized);
        });
    EXPECT_TRUE(back) << seen;

    // Hidden, it ends its modal loop, so that nothing stays blocked behind it.
    CCmdWaitAnswerScript editor;
    // hide() sets no result, so this also pins down what the caller gets: the same as for a
    // cancelled dialog. If hiding did not end the loop, the test would hang here.
    EXPECT_EQ(execWith(editor, [&] { editor.hide(); }), QDialog::Rejected);
    EXPECT_FALSE(editor.isVisible());
}

// A frame's line runs through the middle of its caption, as the templates were laid out for:
// every control inside a group keeps clear of the line.
TEST_F(DialogLayout, GroupFramesLeaveRoomForTheControlsInside) {
    for (const int id : {IDD_TOLVAR_DIALOG, IDD_PROPERTIES}) {
        TemplateDialog dialog(dialogTemplate(id));
        dialog.show();
        const auto& controls = dialog.dialogLayout().controls;
        for (std::size_t g = 0; g < controls.size(); ++g) {
            if (controls[g].kind != platform::ControlKind::GroupBox)
                continue;
            // A dynamic_cast because the frames go by the class name QGroupBox in Qt's meta-object
            // system, as the main window's table expects.
            auto* frame = dynamic_cast<platform::gui::GroupFrame*>(dialog.controlAt(g));
            ASSERT_NE(frame, nullptr) << controls[g].text;
            EXPECT_TRUE(qobject_cast<QGroupBox*>(frame)) << "still a group box to its readers";
            // The line is given in the frame's own coordinates, while the controls are placed in
            // the dialog's, so it is moved by the frame's position before they are compared.
            const QRect line = frame->lineRect().translated(frame->pos());
            // Drops the line's own pixel on each side: a line rectangle of 100 by 50 at 10,20
            // leaves 98 by 48 at 11,21.
            const QRect inside = line.adjusted(1, 1, -1, -1);
            for (std::size_t i = 0; i < controls.size(); ++i) {
                QWidget* w = dialog.controlAt(i);
                // Skips the frame itself, controls hidden by their template, and those that are
                // not wholly inside this frame.
                if (i == g || !w->isVisibleTo(&dialog) ||
                    !frame->geometry().contains(w->geometry()))
                    continue;
                EXPECT_TRUE(inside.contains(w->geometry()))
                    << controls[g].text << " and control " << controls[i].id << " "
                    << controls[i].text << ": line " << line.x() << "," << line.y() << " "
                    << line.width() << "x" << line.height() << ", control " << w->x() << ","
                    << w->y() << " " << w->width() << "x" << w->height();
            }
        }
    }
}

TEST_F(DialogLayout, TheAboutBoxIconIsDrawnForTheScreensScale) {
    CAboutDlg about;
    about.show();
    auto* icon = qobject_cast<QLabel*>(about.controlAt(0));
    ASSERT_NE(icon, nullptr);
    const QPixmap pixmap = icon->pixmap();
    const qreal scale = about.devicePixelRatioF();
    // Independent of the scale the icon takes up 32 by 32; the next lines check how many real
    // pixels fill that space.
    EXPECT_EQ(pixmap.deviceIndependentSize(), QSizeF(32, 32));
    const int pixels = qRound(32 * scale);
    ASSERT_EQ(pixmap.size(), QSize(pixels, pixels)) << "scale " << scale;
    // A scale of 1 asks for 32 pixels and 1.5 for 48, and these are compared with the drawn files.
    // Another scale, such as 1.25 with 40 pixels, is checked for its size alone.
    if (pixels == 32 || pixels == 48) {
        const QImage drawn = QImage(QStringLiteral(":/icons/tolvar-%1.png").arg(pixels))
                                 .convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(pixmap.toImage().convertToFormat(QImage::Format_ARGB32), drawn);
    }
}

TEST_F(DialogLayout, ALongScriptLineShowsAScrollBar) {
    CCmdWaitAnswerScript editor;
    editor.show();
    // The second line is one unbroken run of 300 letters, and the first is short, so the scroll
    // range has to follow the longest line.
    editor.setText(IDC_RULES, "a;b\r\n" + std::string(300, 'x') + ";y");
    QCoreApplication::processEvents();
    auto* edit = editor.controlAs<QPlainTextEdit>(IDC_RULES);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(edit->horizontalScrollBar()->isVisible());
    EXPECT_GT(edit->horizontalScrollBar()->maximum(), 0);
}

// A script's commands and answers line up in columns: the system's fixed-width face, at the
// dialog's size.
TEST_F(DialogLayout, TheScriptEditorUsesTheSystemsFixedWidthFace) {
    CCmdWaitAnswerScript editor;
    editor.show();
    auto* edit = editor.controlAs<QPlainTextEdit>(IDC_RULES);
    ASSERT_NE(edit, nullptr);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    EXPECT_EQ(edit->font().family(), fixed.family());
    // QFontInfo describes the face actually found, while the font itself holds just what was asked
    // for.
    EXPECT_TRUE(QFontInfo(edit->font()).fixedPitch())
        << QFontInfo(edit->font()).family().toStdString();
    const QFontMetricsF fm(edit->font());
    // Narrow and wide letters in equal number must end at the same place, or the part after the
    // semicolon would not line up.
    EXPECT_EQ(fm.horizontalAdvance(QStringLiteral("iiii;")),
              fm.horizontalAdvance(QStringLiteral("WWWW;")));
    EXPECT_DOUBLE_EQ(edit->font().pointSizeF(), editor.font().pointSizeF());
    // Set in pixels from this face, so a tab stop falls on a character column: eight spaces.
    EXPECT_DOUBLE_EQ(edit->tabStopDistance(), 8 * fm.horizontalAdvance(QLatin1Char(' ')));
    // The rest of the dialog keeps its face.
    EXPECT_FALSE(QFontInfo(editor.controlAt(0)->font()).fixedPitch());
}

// The desktop's font, set as Qt takes it from the desktop, for the life of the object.
class DesktopFontSize {
public:
    // Changes the size alone and keeps the family. The old font is saved first, and the
    // application must already exist.
    explicit DesktopFontSize(qreal points) : m_saved(QApplication::font()) {
        QFont font = m_saved;
        font.setPointSizeF(points);
        QApplication::setFont(font);
    }
    // Runs on each way out of a test, a failed ASSERT included, so later tests find the old font.
    ~DesktopFontSize() { QApplication::setFont(m_saved); }
    // A copy would put the saved font back a second time, at a moment when another may be in
    // force.
    DesktopFontSize(const DesktopFontSize&) = delete;
    DesktopFontSize& operator=(const DesktopFontSize&) = delete;

private:
    QFont m_saved;
};

TEST(DesktopFont, LargerThanTheDefaultScalesByTheRatioAndNothingElseDoes) {
    using platform::gui::fontScale;
    // Expected: 14 on a default of 10 gives 1.4, while 9 on 10 stays at 1.0 because text is not
    // made smaller. A default of 0 also gives 1.0, not a division by zero.
    const struct {
        qreal desktop, byDefault, scale;
    } cases[] = {{10, 10, 1.0},       {9, 10, 1.0}, {14, 10, 1.4}, {11, 11, 1.0},
                 {12, 11, 12.0 / 11}, {7, 9, 1.0},  {18, 9, 2.0},  {14, 0, 1.0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(fontScale(c.desktop, c.byDefault), c.scale)
            << c.desktop << " pt on a desktop of " << c.byDefault << " pt";
}

TEST(DesktopFont, TheDefaultIsTheDesktopsOwnOrHeadlessThePlatforms) {
    using platform::gui::desktopDefaultPoints;
    // The desktop name is a list separated by colons, matched by whole entries and without regard
    // to case: "ubuntu:GNOME" and "gnome" give 11, "GNOME-Flashback:Unity" does not. The
    // platform's own size counts on offscreen and minimal and is ignored on the others.
    const struct {
        const char* platform;
        const char* desktop;
        qreal platformPoints, byDefault;
    } cases[] = {
        {"xcb", "GNOME", 9, 11},
        {"xcb", "ubuntu:GNOME", 9, 11},
        {"wayland", "gnome", 9, 11},
        {"xcb", "KDE", 9, 10},
        {"xcb", "XFCE", 9, 10},
        {"xcb", "", 9, 10},
        {"xcb", "GNOME-Flashback:Unity", 9, 10},
        {"offscreen", "GNOME", 9, 9},
        {"minimal", "", 12, 12},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(desktopDefaultPoints(QString::fromLatin1(c.platform),
                                              QString::fromLatin1(c.desktop), c.platformPoints),
                         c.byDefault)
            << c.platform << " " << c.desktop;
}

// Headless the default is the platform's own size (9 pt here): a desktop font of 14 pt makes
// every window 14/9 larger, its fields and their places alike; the default size or a smaller
// one keeps the templates' 8 pt.
TEST_F(DialogTest, EveryWindowFollowsADesktopFontLargerThanTheDefault) {
    const qreal platformPoints = QFontDatabase::systemFont(QFontDatabase::GeneralFont).pointSizeF();
    // Used as a divisor below; a font sized in pixels reports -1 points.
    ASSERT_GT(platformPoints, 0);
    // Sizes under the unchanged font, against which the enlarged windows are measured. They must
    // be taken before any DesktopFontSize exists.
    std::map<int, QSize> plain;
    for (const int id : {IDD_ABOUTBOX, IDD_TOLVAR_DIALOG, IDD_PROPERTIES, IDD_CMDWAITANSWER}) {
        TemplateDialog dialog(dialogTemplate(id));
        EXPECT_DOUBLE_EQ(dialog.font().pointSizeF(), 8.0) << id;
        plain[id] = dialog.size();
    }
    for (const qreal smaller : {platformPoints, platformPoints - 2}) {
        // Lives for one turn of the loop, so the original font is back before the next size is
        // tried and before the 14 pt below.
        const DesktopFontSize desktop(smaller);
        TemplateDialog dialog(dialogTemplate(IDD_PROPERTIES));
        EXPECT_DOUBLE_EQ(dialog.font().pointSizeF(), 8.0) << smaller << " pt";
        EXPECT_EQ(dialog.size(), plain[IDD_PROPERTIES]) << smaller << " pt";
    }
    const DesktopFontSize desktop(14);
    // With a platform size of 9 this is 1.556, which takes the templates' 8 pt to about 12.44.
    const qreal ratio = 14 / platformPoints;
    for (const int id : {IDD_ABOUTBOX, IDD_TOLVAR_DIALOG, IDD_PROPERTIES, IDD_CMDWAITANSWER}) {
        TemplateDialog dialog(dialogTemplate(id));
        EXPECT_DOUBLE_EQ(dialog.font().pointSizeF(), 8 * ratio) << id;
        // Dialog units come from the face's whole pixels: the sizes grow by about the ratio.
        EXPECT_NEAR(qreal(dialog.width()) / plain[id].width(), ratio, 0.12) << id;
        EXPECT_NEAR(qreal(dialog.height()) / plain[id].height(), ratio, 0.12) << id;
        for (std::size_t i = 0; i < dialog.dialogLayout().controls.size(); ++i) {
            const auto& c = dialog.dialogLayout().controls[i];
            if (c.kind == platform::ControlKind::Icon)
                continue;
            QWidget* w = dialog.controlAt(i);
            // Just the corner is compared, because a caption may be wider than its box.
            EXPECT_EQ(w->pos(), dialog.mapDialogRect(c.x, c.y, c.cx, c.cy).topLeft()) << c.text;
            EXPECT_DOUBLE_EQ(w->font().pointSizeF(), 8 * ratio) << id << " " << c.text;
        }
    }
    // Built while the 14 pt font is still in force, since a dialog takes its size from the font it
    // finds when created.
    CCmdWaitAnswerScript editor;
    EXPECT_DOUBLE_EQ(editor.control(IDC_RULES)->font().pointSizeF(), 8 * ratio)
        << "the fixed-width face grows with the rest";
}

// What a screen reader reads for the control `id`, through Qt's accessibility interface.
std::string accessibleName(const TemplateDialog& dialog, int id) {
    // Qt owns the interface, so it is not deleted here. A missing one comes back as a marker text,
    // which makes the comparison fail with a readable message.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dialog.control(id));
    return a ? a->text(QAccessible::Name).toStdString() : std::string("<no interface>");
}

// The label a screen reader finds for the control `id`, by its label relation.
std::string labelledBy(const TemplateDialog& dialog, int id) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(dialog.control(id));
    if (!a)
        return "<no interface>";
    // A relation can lead to other kinds of object, so the first one that is static text is taken.
    // No such label gives an empty string, which differs from the marker for a missing interface.
    for (const auto& [other, relation] : a->relations(QAccessible::Label))
        if (other && other->role() == QAccessible::StaticText)
            return other->text(QAccessible::Name).toStdString();
    return {};
}

TEST_F(DialogTest, ScreenReadersFindEveryFieldByItsLabel) {
    CPropertyDlg properties;
    const struct {
        int id;
        const char* name;
        // Whether the name must also come from a label tied to the control. Where false, just the
        // name is checked.
        bool label;
    } fields[] = {
        {IDC_DB_USER, "dbUser", true},
        {IDC_DB_USER_PASSWORD, "dbUserPassword", true},
        {IDC_CONNECT_STRING, "ODBC connection string", true},
        {IDC_ROUTER_IP, "Router IP:", true},
        {IDC_ROUTER_PASSWORD, "Password", true},
        {IDC_ROUTER_SECRET, "Secret", true},
        {IDC_ASK_TIME, "Router Ask timer", true},
        {IDC_RESOLVE_DNS, "IP resolve by DNS server", false},
        {IDC_ROUTER_ANSWER, "Router answer", false},
        {IDC_CONNECT, "Connect", false},
        {IDC_TEST_ROUTER, "Test Router", false},
    };
    for (const auto& f : fields) {
        EXPECT_EQ(accessibleName(properties, f.id), f.name) << f.id;
        if (f.label) {
            EXPECT_EQ(labelledBy(properties, f.id), f.name) << f.id;
        }
    }
    CCmdWaitAnswerScript editor;
    EXPECT_EQ(accessibleName(editor, IDC_RULES), "Type the Rules:");
    EXPECT_EQ(labelledBy(editor, IDC_RULES), "Type the Rules:");
}

// A counter is a bare number: it reads with the title of its group (or the label before it).
TEST_F(DialogTest, ScreenReadersReadEachCounterWithItsGroupsTitle) {
    TemplateDialog dialog(dialogTemplate(IDD_TOLVAR_DIALOG));
    const struct {
        int id;
        const char* value;
        const char* name;
    } counters[] = {
        {IDC_COUNTDOWN, "179", "Ask router: 179"},
        {IDC_READLINES, "42", "Read Router: 42"},
        {IDC_INSERTED, "10", "Total SQL lines: 10"},
        {IDC_RESTLINES, "0", "Rest SQL lines: 0"},
        {IDC_THREADS, "Threads=1", "SQL Thread: Threads=1"},
    };
    // With no text there is nothing to append, so the title stands alone without a colon.
    EXPECT_EQ(accessibleName(dialog, IDC_RESTLINES), "Rest SQL lines") << "empty at start";
    EXPECT_EQ(accessibleName(dialog, IDC_INSERTED), "Total SQL lines: SQL Lines");
    for (const auto& c : counters) {
        // The name must follow the new value at once, with no rebuilding of the dialog: "42" turns
        // "Read Router" into "Read Router: 42".
        dialog.setText(c.id, c.value);
        EXPECT_EQ(accessibleName(dialog, c.id), c.name);
        EXPECT_EQ(dialog.text(c.id), c.value) << "the counter shows the value alone";
    }
}

class ScriptEditorTest : public DialogTest {
protected:
    // What the settings hold for the script, with nullopt for no entry at all, so that a test can
    // tell this from an entry that is empty.
    std::optional<std::string> stored() {
        // The literal is in two parts because a hex escape takes in as many hex digits as follow:
        // written as one, the a and b of "absent" would become part of the character code.
        const std::string absent = "\x01"
                                   "absent";
        const std::string v = store().getProfileString("Global", "CmdWaitAnswer", absent);
        return v == absent ? std::nullopt : std::optional(v);
    }
};

// Splits at each separator and keeps empty parts: an empty text gives one empty line, and a
// separator at the end gives an empty last line.
std::vector<std::string> linesOf(const std::string& text, const std::string& sep) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(sep, pos);
        // Without a further hit the length is npos minus pos, which is huge, and substr() cuts it
        // to the end of the text.
        lines.push_back(text.substr(pos, hit - pos));
        if (hit == std::string::npos)
            return lines;
        // Steps over the whole separator: in "a{crlf}b" the hit is at 1 and the next line starts
        // at 7.
        pos = hit + sep.size();
    }
}

TEST_F(ScriptEditorTest, NothingStoredOffersTheDefaultAndCancelStoresNothing) {
    CCmdWaitAnswerScript editor;
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Cmd : Answer dialog"));
    EXPECT_EQ(widgetText(editor.controlAt(2)), "Type rules as:\nRouter's statement;wait answer");
    const int result = execWith(editor, [&] {
        // Read inside the modal loop, when opening the dialog has filled the field.
        const std::vector<std::string> lines = linesOf(editor.text(IDC_RULES), "\r\n");
        EXPECT_EQ(lines.size(), 8u);
        // The \\r is a backslash and the letter r, two characters of the script, not a carriage
        // return.
        EXPECT_EQ(lines.front(), "\\r;Password:");
        EXPECT_EQ(lines.back(), "--More--");
        editor.controlAs<QPushButton>(platform::IDCANCEL)->click();
    });
    EXPECT_EQ(result, QDialog::Rejected);
    // The offered default must not reach the settings merely by being shown.
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ScriptEditorTest, OkStoresTheDefaultAsOneLine) {
    CCmdWaitAnswerScript editor;
    EXPECT_EQ(execWith(editor, [&] { editor.controlAs<QPushButton>(platform::IDOK)->click(); }),
              QDialog::Accepted);
    const std::optional<std::string> value = stored();
    ASSERT_TRUE(value);
    // The value has to fit on one line of the settings file, so line breaks are stored as the text
    // {crlf}.
    EXPECT_EQ(value->find_first_of("\r\n"), std::string::npos);
    const std::vector<std::string> lines = linesOf(*value, "{crlf}");
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines.front(), "\\r;Password:");
    EXPECT_EQ(lines.back(), "--More--");
}

TEST_F(ScriptEditorTest, StoredScriptComesBackAsLinesAndGoesBackTrimmed) {
    store().writeProfileString("Global", "CmdWaitAnswer", "  a;b{crlf}c;d  ");
    CCmdWaitAnswerScript editor;
    // Called directly, as the dialog is not run modally here and the field would otherwise stay
    // unfilled.
    editor.OnInitDialog();
    EXPECT_EQ(editor.text(IDC_RULES), "a;b\r\nc;d");
    // Enter inserts a line break in the script.
    auto* edit = editor.controlAs<QPlainTextEdit>(IDC_RULES);
    // Text set by program leaves the cursor at the start, and the new line belongs after the last
    // one.
    edit->moveCursor(QTextCursor::End);
    sendKey(edit, Qt::Key_Return, QStringLiteral("\r"));
    for (const char* typed : {"e", ";", "f"})
        sendKey(edit, 0, QString::fromLatin1(typed));
    // Leaves an empty line at the end, which must be gone from the stored value: no {crlf} follows
    // "e;f".
    sendKey(edit, Qt::Key_Return, QStringLiteral("\r"));
    editor.OnOK();
    EXPECT_EQ(editor.result(), QDialog::Accepted);
    EXPECT_EQ(stored(), "a;b{crlf}c;d{crlf}e;f");
}

TEST_F(ScriptEditorTest, OkWhoseStoreCannotBeWrittenSaysSoAndStaysOpen) {
    using platform::gui::MessageBox;
    using platform::gui::MessageIcon;
    const std::filesystem::path path = store().path();
    // Both refuse root too: a folder in the store's place, and a file in its folder's place.
    const struct {
        const char* what;
        std::function<void()> spoil;
        std::function<void()> mend;
    } cases[] = {
        {"a folder where the store belongs", [&] { std::filesystem::create_directories(path); },
         [&] { std::filesystem::remove(path); }},
        {"a file where its folder belongs",
         [&] { std::ofstream(path.parent_path(), std::ios::binary) << "x"; },
         [&] { std::filesystem::remove(path.parent_path()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without the store's folder; just the level above it is made again.
        // Otherwise the first case's leftovers would stand in the way of the file the second one
        // puts there.
        std::filesystem::remove_all(path.parent_path());
        std::filesystem::create_directories(path.parent_path().parent_path());
        c.spoil();
        CCmdWaitAnswerScript editor;
        bool openAfterOk = false;
        std::string shown;
        MessageIcon icon = MessageIcon::None;
        const int result = execWith(editor, [&] {
            editor.setText(IDC_RULES, "\\r;Password:\r\nsecret\\r;gw>");
            // Cleared just before the click, so the text and icon read afterwards come from this
            // OK.
            MessageBox::clearShown();
            editor.controlAs<QPushButton>(platform::IDOK)->click();
            // Taken between the two clicks, because after the second one the dialog is closed and
            // accepted.
            openAfterOk = editor.isVisible() && editor.result() != QDialog::Accepted;
            shown = MessageBox::lastText();
            icon = MessageBox::lastIcon();
            // What was typed is still there, for the user to save once the store is mended.
            EXPECT_EQ(editor.text(IDC_RULES), "\\r;Password:\r\nsecret\\r;gw>");
            // Both repairs take away just the obstacle. In the second case the folder is then
            // missing, so saving also has to create it.
            c.mend();
            editor.controlAs<QPushButton>(platform::IDOK)->click();
        });
        EXPECT_TRUE(openAfterOk);
        EXPECT_EQ(shown, "The settings could not be saved to " + path.string() +
                             ". Check that the file and its folder can be written.");
        EXPECT_EQ(icon, MessageIcon::Error);
        // The second OK, with the store mended, saved and closed.
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_EQ(stored(), "\\r;Password:{crlf}secret\\r;gw>");
    }
}

TEST_F(DialogTest, TrayWithoutNotificationAreaOnlyRecordsItsState) {
    // setIcon() takes an index into this table: 0 is the normal icon, 1 the busy one.
    const CTrayNot::IconTable icons = {appIcon(), busyIcon()};
    CTrayNot tray("Tolvar", icons);
    EXPECT_FALSE(tray.enabled()); // the offscreen platform has no notification area
    EXPECT_EQ(tray.state(), 0);
    tray.setIcon(1);
    EXPECT_EQ(tray.state(), 1);
    tray.setIcon(0);
    EXPECT_EQ(tray.state(), 0);
}

TEST_F(DialogTest, TrayAsksForTheWindowOnADoubleClickAndFromItsMenu) {
    const CTrayNot::IconTable icons = {appIcon(), busyIcon()};
    CTrayNot tray("Tolvar", icons);
    int requests = 0;
    QObject::connect(&tray, &CTrayNot::activationRequested, [&] { ++requests; });
    // The handler is called directly, since no notification area exists here to deliver the event.
    tray.onActivated(QSystemTrayIcon::DoubleClick);
    EXPECT_EQ(requests, 1);
    tray.onActivated(QSystemTrayIcon::Context);
    EXPECT_EQ(requests, 1) << "the context menu is the host's, not a request for the window";
    // The menu entry asks for the window by the same signal as the double click, so the count goes
    // on from 1 to 2.
    tray.showWindowAction()->trigger();
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(tray.showWindowAction()->text(), QStringLiteral("&Show Tolvar"));
}

TEST(TrayActivation, SingleClickAsksForTheWindowOnlyWhereNoDoubleClickComes) {
    struct Case {
        QSystemTrayIcon::ActivationReason reason;
        // False stands for a host that sends no double click. There a single click has to open the
        // window; elsewhere it is left alone and the double click does it.
        bool reportsDoubleClick;
        bool asks;
    };
    const Case cases[] = {
        {QSystemTrayIcon::DoubleClick, true, true}, {QSystemTrayIcon::Trigger, true, false},
        {QSystemTrayIcon::Trigger, false, true},    {QSystemTrayIcon::Context, true, false},
        {QSystemTrayIcon::Context, false, false},   {QSystemTrayIcon::Unknown, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTrayNot::asksForWindow(c.reason, c.reportsDoubleClick), c.asks)
            << c.reason << " " << c.reportsDoubleClick;
}

TEST(MessageBoxHooks, PresetAnswersAndHeadlessRunsNeverWait) {
    // This test has no fixture, so it asks for the application itself; run alone, it would
    // otherwise have none.
    testsupport::widgetApp();
    using platform::gui::MessageBox;
    using platform::gui::MessageIcon;
    // The record of shown boxes is shared by the whole process, and the count checked at the end
    // starts from here.
    MessageBox::clearShown();

    MessageBox::setNextAnswer(7);
    EXPECT_EQ(platform::gui::messageBox(nullptr, "first", "Tolvar", MessageIcon::Error), 7);
    EXPECT_EQ(MessageBox::lastText(), "first");
    EXPECT_EQ(MessageBox::lastCaption(), "Tolvar");
    EXPECT_EQ(MessageBox::lastIcon(), MessageIcon::Error);

    // The preset answer was for one box only; offscreen, the next one returns OK at once.
    EXPECT_EQ(platform::gui::messageBox(nullptr, "second", "c", MessageIcon::Question),
              platform::gui::IDOK);
    EXPECT_EQ(MessageBox::lastText(), "second");
    // Both boxes count, the one answered in advance as well as the one that returned by itself.
    EXPECT_EQ(MessageBox::shownCount(), 2);
}

TEST(StringTable, AboutEntryTextCanBeOverridden) {
    EXPECT_EQ(loadString(101), "&About Tolvar...");
    // An empty override is a real value that hides the entry's text; it does not mean that there
    // is no override.
    overrideString(101, "");
    EXPECT_EQ(loadString(101), "");
    // nullopt takes the override away. The table is shared by the process, so this also restores
    // it for the tests that follow.
    overrideString(101, std::nullopt);
    EXPECT_EQ(loadString(101), "&About Tolvar...");
    // An id the table does not hold gives an empty string.
    EXPECT_EQ(loadString(4242), "");
}

} // namespace
