// A scripted user for the restart test: the program's own life (CTolvarApp::run) on a display,
// with a user who presses OK on the message at start, and then, on the first start, opens
// Properties, changes the router's address, presses OK and answers Yes to the restart; on the
// start that follows, notes that it runs and closes the window. Each start appends
// "<pid> <arguments>" to runs.txt in $TOLVAR_DRIVER_DIR.

#include "app/CommandLine.h"
#include "app/Instance.h"
#include "platform/SettingsStore.h"
#include "platform/gui/MessageBox.h"
#include "resources/DialogTemplates.h"
#include "ui/CPropertyDlg.h"
#include "ui/CTolvarApp.h"
#include "ui/CTolvarDlg.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

template <class T> T* shownWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<T*>(top); w && w->isVisible())
            return w;
    return nullptr;
}

void note(const std::filesystem::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << "\n";
}

} // namespace

int main(int argc, char** argv) {
    const char* marks = std::getenv("TOLVAR_DRIVER_DIR");
    if (!marks)
        return 2;
    const std::filesystem::path dir(marks);
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string line = std::to_string(::getpid());
    for (const std::string& a : args)
        line += " " + a;
    note(dir / "runs.txt", line);

    const CommandLine command = parseCommandLine(args);
    const InstancePlace place = instancePlace(command.instance, true);
    platform::SettingsStore::setInstancePath(place.settingsPath);
    const bool again = std::filesystem::exists(dir / "restarted");

    return CTolvarApp::run(argc, argv, place, [&](CTolvarApp& app) {
        auto* user = new QTimer(&app);
        QObject::connect(user, &QTimer::timeout, user, [user, dir, again] {
            if (auto* box = shownWindow<QMessageBox>()) {
                box->done(QMessageBox::Ok);
                return;
            }
            CTolvarDlg* window = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* w = qobject_cast<CTolvarDlg*>(top))
                    window = w;
            // Shown once its start has run.
            if (!window || window->isDestroyed() || !window->isVisible())
                return;
            user->stop();
            if (again) {
                note(dir / "runs.txt", "started again");
                window->close();
                return;
            }
            note(dir / "restarted", "");
            auto* inDialog = new QTimer(user);
            QObject::connect(inDialog, &QTimer::timeout, inDialog, [inDialog] {
                auto* d = shownWindow<CPropertyDlg>();
                if (!d)
                    return;
                inDialog->stop();
                d->setText(IDC_ROUTER_IP, "127.0.0.1:9");
                platform::gui::MessageBox::setNextAnswer(platform::gui::IDYES);
                d->OnOK();
            });
            inDialog->start(20);
            window->onSysCommand(ID_SYS_PROPERTIES);
        });
        user->start(50);
    });
}
