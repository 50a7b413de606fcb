#include "app/HeadlessRun.h"

#include "app/Collector.h"
#include "app/Instance.h"
#include "app/Settings.h"
#include "app/StatusReport.h"
#include "platform/SettingsStore.h"
#include "platform/SignalBridge.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>

int runHeadless(const InstancePlace& place) {
    // A stop closes down as the window's close box does, so no captured line is lost.
    platform::SignalBridge signals;
    Collector collector(place.paths);
    collector.setStatusFile(statusPath(place), place.instance);
    // Nobody sees the list: its entries go to standard error.
    collector.log().setEchoToStderr(true);
    // Nor History Lines: what the router printed last is kept in a file instead.
    collector.keepLastPoll(true);
    // What a message box would say at start goes there too, as it always has.
    QObject::connect(
        &collector, &Collector::startupProblem, &collector,
        [](const std::string& text) { std::fprintf(stderr, "Tolvar: %s\n", text.c_str()); });
    // A renamed copy on the store it was set up with says which file it reads.
    if (place.settingsNote)
        collector.log().send(*place.settingsNote);

    // A poll under way is cut short first: what it read is on disk, and the poll record lets the
    // next start fetch the rest of the table the router cleared.
    bool stopping = false;
    auto stop = [&] {
        stopping = true;
        if (collector.polling()) {
            collector.cutPollShort();
            return;
        }
        collector.shutdown();
        QCoreApplication::quit();
    };
    QObject::connect(&signals, &platform::SignalBridge::closeRequested, &collector, stop);
    QObject::connect(&collector, &Collector::pollReturned, &collector, [&] {
        if (stopping)
            stop();
    });

    if (!collector.start(Collector::WithoutConnectString::Refuse)) {
        // A service would otherwise stay up doing nothing, and look healthy.
        std::fprintf(stderr,
                     "Tolvar: Please! Enter the connection ODBC string\n"
                     "Set ConnectString in the [Database] section of %s (there is no window to "
                     "enter it in), then start Tolvar again.\n",
                     settings::store().path().c_str());
        collector.shutdown();
        return CONFIG_EXIT;
    }
    QCoreApplication::exec();
    collector.shutdown();
    // A loader the shutdown gave up on still uses the collector: end here, before anything is
    // destroyed. Its lines are in its journal, as after a kill.
    if (collector.abandonedLoaders())
        std::_Exit(0);
    return 0;
}
