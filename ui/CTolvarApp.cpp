#include "ui/CTolvarApp.h"

#include "app/HeadlessRun.h"
#include "app/Instance.h"
#include "app/SpoolLock.h"
#include "app/StatusReport.h"
#include "platform/BackgroundJob.h"
#include "platform/ExecutablePaths.h"
#include "platform/ShowRequests.h"
#include "platform/SignalBridge.h"
#include "platform/StartAgain.h"
#include "platform/gui/MessageBox.h"
#include "resources/Icons.h"
#include "ui/CTolvarDlg.h"
#include "ui/SecondStart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Past the shutdown there is no window left to say it in.
int startAgainOrSay(const std::vector<std::string>& command) {
    platform::startAgain(command);
    std::fprintf(stderr, "Tolvar could not start again: %s\n", std::strerror(errno));
    return 1;
}

} // namespace

CTolvarApp::CTolvarApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Tolvar"));
    // The window hides itself into the tray; the program ends only when the window is closed.
    setQuitOnLastWindowClosed(false);
    // Every window, the dialogs opened without a parent included.
    setWindowIcon(appIcon());
}

int CTolvarApp::run(int& argc, char** argv, const InstancePlace& place,
                    const std::function<void(CTolvarApp&)>& prepare) {
    std::vector<std::string> command(argv, argv + argc);
    int status = 0;
    bool restart = false;
    {
        CTolvarApp app(argc, argv);
        app.m_command = command;
        if (prepare)
            prepare(app);
        app.InitInstance(place);
        status = app.exitCode();
        restart = app.restartRequested();
    }
    return restart ? startAgainOrSay(command) : status;
}

bool CTolvarApp::InitInstance() {
    return InitInstance(instancePlace(std::nullopt));
}

bool CTolvarApp::InitInstance(const InstancePlace& place) {
    const platform::ProgramPaths& where = place.paths;
    const bool headless = runsHeadless();
    const SpoolLock lock(where.paths.exeDir);
    if (!lock.held()) {
        // On a desktop the user wants the window: the running Tolvar's comes up instead.
        if (showTheRunningTolvar(lock, where.paths.exeDir, headless))
            return false;
        std::fprintf(stderr, "%s\n", lock.refusal().c_str());
        platform::gui::messageBox(nullptr, lock.refusal(), "Tolvar",
                                  platform::gui::MessageIcon::Error);
        m_exitCode = 1;
        return false;
    }
    // Nobody would see a window, a tray icon or a message box: the collector runs alone.
    if (headless) {
        m_exitCode = runHeadless(place);
        return false;
    }
    // A desktop logout or a service manager's stop closes the window like its close box, so the
    // shutdown runs and no captured line is lost.
    platform::SignalBridge signals;
    CTolvarDlg window(nullptr, where);
    window.setTitle(place.title);
    window.collector().setStatusFile(statusPath(place), place.instance);
    // A renamed copy on the store it was set up with says which file it reads.
    if (place.settingsNote)
        window.collector().log().send(*place.settingsNote);
    // A poll under way is cut short: what it read is on disk, and the poll record lets the next
    // start fetch the rest of the table the router cleared.
    bool stopRequested = false;
    QObject::connect(&signals, &platform::SignalBridge::closeRequested, &window, [&] {
        stopRequested = true;
        window.close();
    });

    // A second start on this folder asks for the window.
    std::unique_ptr<platform::ShowRequestListener> showRequests =
        listenForSecondStarts(window, lock, where.paths.exeDir, headless);

    window.OnInitDialog();
    // A stop during the start (its message box open) ends here: the application loop would wait
    // for a quit that was asked for before it ran.
    if (!stopRequested && !window.isDestroyed()) {
        window.show();
        // QDialog::exec() would end as soon as the window hides into the tray: run the
        // application loop until the window's shutdown has finished instead.
        exec();
    }
    // A close has begun: a second start now finds no window to bring up.
    showRequests.reset();
    if (!window.isDestroyed())
        window.DestroyWindow();
    m_restartRequested = window.restartRequested() && !m_command.empty();
    // A loader the shutdown gave up on still uses the collector: end here, before anything is
    // destroyed. Its lines are in its journal, as after a kill. So does a Properties test whose
    // driver is still connecting (a router test ends at once): its answer was dropped when the
    // dialog closed, and the stop must not wait for its login time-out.
    if (window.collector().abandonedLoaders() ||
        !platform::BackgroundJob::waitForAll(std::chrono::seconds(1))) {
        if (m_restartRequested)
            std::_Exit(startAgainOrSay(m_command));
        std::_Exit(0);
    }
    return false;
}
