#include "ui/CTolvarApp.h"

#include "platform/SignalBridge.h"
#include "resources/Icons.h"
#include "ui/CTolvarDlg.h"

CTolvarApp::CTolvarApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tolvar"));
    // The window hides itself into the tray; the program ends only when the window is closed.
    setQuitOnLastWindowClosed(false);
    // Every window, the dialogs opened without a parent included.
    setWindowIcon(appIcon());
}

bool CTolvarApp::InitInstance() {
    // A desktop logout or a service manager's stop closes the window like its close box, so the
    // shutdown runs and no captured line is lost.
    platform::SignalBridge signals;
    CTolvarDlg window;
    // A poll under way is let finish first: cut between "clear ip accounting" and the print of
    // the checkpoint, it would lose the rows the router just cleared.
    QObject::connect(&signals, &platform::SignalBridge::closeRequested, &window,
                     [&window] { window.close(); });

    window.OnInitDialog();
    window.show();
    // QDialog::exec() would end as soon as the window hides into the tray: run the application
    // loop until the window's shutdown has finished instead.
    exec();
    return false;
}
