#include "app/CommandLine.h"
#include "app/HelpText.h"
#include "app/Instance.h"
#include "app/SettingsCheck.h"
#include "app/StatusCheck.h"
#include "app/TestCommands.h"
#include "platform/ExecutablePaths.h"
#include "platform/SettingsStore.h"
#include "ui/CTolvarApp.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    CommandLine line = parseCommandLine(args);
    if (line.error.empty() && line.instance)
        if (auto refusal = instanceNameRefusal(*line.instance, platform::currentExecutablePath()))
            line.error = std::move(*refusal);
    if (!line.error.empty()) {
        std::fprintf(stderr, "tolvar: %s\n%s", line.error.c_str(), usageText("tolvar").c_str());
        return USAGE_EXIT;
    }
    if (line.help) {
        const std::string exe = platform::currentExecutablePath();
        std::fputs(helpText("tolvar", settingsPlaceFor(exe, line.instance).path, exe).c_str(),
                   stdout);
        return 0;
    }
    if (line.version) {
        std::printf("tolvar %s\n", TOLVAR_VERSION);
        return 0;
    }
    if (line.checkSettings) {
        // Only the store: nothing is probed or made in the spool folder.
        const SettingsPlace settings =
            settingsPlaceFor(platform::currentExecutablePath(), line.instance);
        platform::SettingsStore::setInstancePath(settings.path);
        return checkSettings(settings, stdout);
    }
    if (line.testRouter || line.testDatabase) {
        // The stored values, as the Properties dialog would test them; nothing is made in the
        // spool folder.
        platform::SettingsStore::setInstancePath(
            settingsPlaceFor(platform::currentExecutablePath(), line.instance).path);
        if (line.testDatabase)
            return testDatabaseCommand(stdout);
        QCoreApplication app(argc, argv);
        return testRouterCommand(stdout);
    }
    if (line.status && line.all)
        return printAllStatus(stdout);
    const InstancePlace place = instancePlace(line.instance, !line.status);
    platform::SettingsStore::setInstancePath(place.settingsPath);
    if (line.status)
        return printStatus(place, stdout);
    // Before the application object: the platform plugin is chosen when it is made.
    if (line.headless)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

    return CTolvarApp::run(argc, argv, place);
}
