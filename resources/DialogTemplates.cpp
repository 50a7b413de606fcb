#include "resources/DialogTemplates.h"

#include "resources/Icons.h"

#include <QPixmap>

#include <map>
#include <stdexcept>

using namespace platform;

namespace {

// All four templates share this font and size. Base units are measured from the dialog font, so a
// change to either one can move and resize the controls of each dialog.
constexpr const char* DIALOG_FONT = "MS Sans Serif";
constexpr int DIALOG_POINTS = 8;

constexpr unsigned BUTTON = StyleTabStop;
constexpr unsigned DEFAULT_BUTTON = StyleTabStop | StyleDefault;
constexpr unsigned FIELD = StyleTabStop | StyleBorder | StyleAutoHScroll;
constexpr unsigned PASSWORD = FIELD | StylePassword;
constexpr unsigned SUNKEN = StyleSunken;
constexpr unsigned RIGHT = StyleRightAlign;

DialogTemplate aboutBox() {
    return {IDD_ABOUTBOX,
            "About Tolvar",
            235,
            62,
            DIALOG_FONT,
            DIALOG_POINTS,
            {
                {-1, ControlKind::Icon, "128", 11, 17, 20, 20},
                {-1, ControlKind::Static, "Tolvar Version 1.0", 40, 10, 119, 8},
                {IDOK, ControlKind::PushButton, "OK", 178, 7, 50, 14, DEFAULT_BUTTON},
            }};
}

DialogTemplate mainWindow() {
    return {
        IDD_TOLVAR_DIALOG,
        "Tolvar",
        463,
        242,
        DIALOG_FONT,
        DIALOG_POINTS,
        {
            {IDC_LOG, ControlKind::ListBox, "", 7, 7, 367, 228,
             StyleTabStop | StyleBorder | StyleNoSort | StyleVScroll | StyleHScroll |
                 StyleUseTabStops},
            {-1, ControlKind::Static, "Ask router:", 385, 7, 35, 8, StyleNone, IDC_COUNTDOWN},
            {IDC_COUNTDOWN, ControlKind::Static, "Timer", 425, 7, 31, 8},
            {IDC_HISTORY, ControlKind::PushButton, "History Lines", 390, 18, 66, 14, BUTTON},
            {-1, ControlKind::GroupBox, "Read Router", 390, 36, 66, 29, StyleNone, IDC_READLINES},
            {IDC_READLINES, ControlKind::Static, "Read Lines", 402, 49, 41, 12, SUNKEN},
            {-1, ControlKind::GroupBox, "Total SQL lines", 390, 65, 66, 30, StyleNone,
             IDC_INSERTED},
            {IDC_INSERTED, ControlKind::Static, "SQL Lines", 402, 77, 41, 12, SUNKEN},
            {-1, ControlKind::GroupBox, "Rest SQL lines", 390, 100, 66, 28, StyleNone,
             IDC_RESTLINES},
            {IDC_RESTLINES, ControlKind::Static, "", 402, 113, 41, 12, SUNKEN},
            {-1, ControlKind::GroupBox, "SQL Thread", 390, 185, 66, 50, StyleNone, IDC_THREADS},
            {IDC_RUNTHREAD, ControlKind::CheckBox, "Run Thread", 396, 198, 54, 10,
             StyleTabStop | StyleAutoCheck},
            {IDC_THREADS, ControlKind::Static, "work", 396, 215, 54, 12, SUNKEN},
        }};
}

DialogTemplate properties() {
    return {IDD_PROPERTIES,
            "Properties",
            305,
            202,
            DIALOG_FONT,
            DIALOG_POINTS,
            {
                {IDC_DB_USER, ControlKind::Edit, "", 46, 20, 60, 14, FIELD},
                {IDC_DB_USER_PASSWORD, ControlKind::Edit, "", 166, 19, 60, 14, PASSWORD},
                // A completed string runs over several lines: it wraps, shows three whole lines
                // (down to the check box below) and scrolls to the rest.
                {IDC_CONNECT_STRING, ControlKind::Edit, "", 7, 55, 291, 30,
                 StyleTabStop | StyleBorder | StyleMultiline | StyleVScroll | StyleAutoVScroll},
                {-1, ControlKind::Static, "dbUserPassword", 108, 23, 50, 8, StyleNone,
                 IDC_DB_USER_PASSWORD},
                {IDOK, ControlKind::PushButton, "OK", 248, 166, 50, 14, DEFAULT_BUTTON},
                {IDCANCEL, ControlKind::PushButton, "Cancel", 248, 181, 50, 14, BUTTON},
                {IDC_CONNECT, ControlKind::PushButton, "Connect", 248, 7, 50, 14, BUTTON},
                {-1, ControlKind::Static, "ODBC connection string", 7, 47, 77, 8, StyleNone,
                 IDC_CONNECT_STRING},
                {IDC_ROUTER_IP, ControlKind::Edit, "", 16, 164, 79, 14, FIELD},
                {-1, ControlKind::Static, "Router IP:", 46, 153, 49, 8, RIGHT, IDC_ROUTER_IP},
                {-1, ControlKind::Static, "dbUser", 16, 23, 28, 8, StyleNone, IDC_DB_USER},
                {-1, ControlKind::GroupBox, "Database login", 7, 7, 234, 38},
                {IDC_ROUTER_PASSWORD, ControlKind::Edit, "", 35, 135, 60, 14, PASSWORD},
                {-1, ControlKind::Static, "Password", 43, 121, 52, 8, RIGHT, IDC_ROUTER_PASSWORD},
                {IDC_ROUTER_SECRET, ControlKind::Edit, "", 112, 135, 60, 14, PASSWORD},
                {-1, ControlKind::Static, "Secret", 130, 121, 42, 8, RIGHT, IDC_ROUTER_SECRET},
                {-1, ControlKind::GroupBox, "Router ", 7, 111, 171, 84},
                {IDC_TEST_ROUTER, ControlKind::PushButton, "Test Router", 248, 116, 50, 14, BUTTON},
                {IDC_ROUTER_ANSWER, ControlKind::Edit, "", 7, 7, 291, 81,
                 StyleHidden | StyleBorder | StyleMultiline | StyleReadOnly | StyleVScroll |
                     StyleHScroll | StyleAutoVScroll | StyleAutoHScroll},
                {IDC_ASK_TIME, ControlKind::Edit, "", 116, 164, 56, 14, FIELD | StyleNumber},
                {-1, ControlKind::Static, "Router Ask timer", 118, 153, 54, 8, RIGHT, IDC_ASK_TIME},
                {IDC_RESOLVE_DNS, ControlKind::CheckBox, "IP resolve by DNS server", 7, 94, 95, 10,
                 StyleTabStop | StyleAutoCheck},
            }};
}

DialogTemplate scriptEditor() {
    return {IDD_CMDWAITANSWER,
            "Cmd : Answer dialog",
            242,
            193,
            DIALOG_FONT,
            DIALOG_POINTS,
            {
                {-1, ControlKind::Static, "Type the Rules:", 7, 7, 112, 8, StyleNone, IDC_RULES},
                // Scroll bars show that a line or the script goes on past the edge.
                {IDC_RULES, ControlKind::Edit, "", 7, 18, 177, 103,
                 StyleTabStop | StyleBorder | StyleMultiline | StyleWantReturn | StyleAutoHScroll |
                     StyleAutoVScroll | StyleHScroll | StyleVScroll},
                {-1, ControlKind::Static, "Type rules as:\r\nRouter's statement;wait answer", 7,
                 144, 177, 42, SUNKEN},
                {IDOK, ControlKind::PushButton, "OK", 185, 7, 50, 14, DEFAULT_BUTTON},
                {IDCANCEL, ControlKind::PushButton, "Cancel", 185, 24, 50, 14, BUTTON},
            }};
}

} // namespace

const DialogTemplate& dialogTemplate(int id) {
    static const std::map<int, DialogTemplate> templates = [] {
        std::map<int, DialogTemplate> all;
        // Elements of an initializer list are const, so each is copied into t, which can then be
        // given its icon function and moved.
        for (DialogTemplate t : {aboutBox(), mainWindow(), properties(), scriptEditor()}) {
            t.icons = &iconPixmap;
            // Ids must differ: emplace keeps the first entry for a key and silently drops a later
            // one.
            all.emplace(t.id, std::move(t));
        }
        return all;
    }();
    // The map lives until the program exits, so callers may keep the reference.
    return templates.at(id);
}
