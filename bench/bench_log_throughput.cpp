// Log throughput of the collector's log path, in-process: the real main window (offscreen, no
// connection string, so it neither polls nor loads) and a thread that posts log texts as a
// loader does, as fast as it can. A record counts once it is in the log file and its entry has
// reached the window's list. Driving the whole program instead (rows refused by the database)
// measures the loader's handling of refused rows, which is far slower than the log path; that
// figure is bench_program_load's.

#include "BenchReport.h"
#include "BenchSystem.h"

#include "app/Collector.h"
#include "app/LogChannel.h"
#include "platform/ExecutablePaths.h"
#include "platform/SettingsStore.h"
#include "platform/gui/MessageBox.h"
#include "ui/CTolvarDlg.h"

#include <QApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

constexpr std::size_t RECORDS = 200000;
constexpr auto LIMIT = std::chrono::seconds(120);

// As long as a loader's failed insert: the statement and the driver's message.
std::string textOf(std::size_t i) {
    return "'insert into OSKA_TRAFFIC(IPS,IPD,PACKETS,BYTES,RDATE,SNAME,DNAME) "
           "VALUES('10.0.0." +
           std::to_string(i % 256) + "','10.1.0." + std::to_string(i / 256 % 256) + "'," +
           std::to_string(i) +
           ",4000,{ts '2009-03-02 10:15:30'},'h-10.0.0.1.example','h-10.1.0.1.example')'; "
           "Error:[SQLite]refused by the benchmark (19)";
}

std::size_t linesIn(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t n = 0;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        n += static_cast<std::size_t>(std::count(buffer, buffer + in.gcount(), '\n'));
    return n;
}

int run(int argc, char** argv) {
    bench::ScratchDir dir(bench::selfDirectory(), "log");
    ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
    platform::SettingsStore::setInstancePath(dir.path() / "config" / "tolvar.ini");
    platform::gui::MessageBox::setNonInteractive(true);
    QApplication app(argc, argv);
    platform::ExecutablePaths paths;
    paths.exeDir = dir.directory();
    paths.logPath = (dir.path() / "tolvar.log").string();
    CTolvarDlg window(nullptr, paths);
    window.OnInitDialog();
    LogChannel& log = window.collector().log();
    log.drain();
    const std::size_t before = linesIn(paths.logPath);

    std::size_t listed = 0;
    QObject::connect(&log, &LogChannel::entries, &app,
                     [&](const std::vector<std::string>& entries) { listed += entries.size(); });
    std::atomic<bool> posted{false};
    const auto start = std::chrono::steady_clock::now();
    std::thread loader([&] {
        for (std::size_t i = 0; i < RECORDS; ++i)
            log.post(textOf(i));
        posted = true;
    });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &app, [&] {
        if ((posted && listed >= RECORDS) || std::chrono::steady_clock::now() - start > LIMIT)
            app.quit();
    });
    check.start(1);
    app.exec();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    loader.join();
    const std::size_t written = linesIn(paths.logPath) - before;
    std::printf("%zu records posted by one thread: %zu in the list, %zu in the log file after "
                "%.3f s\n",
                RECORDS, listed, written, seconds);
    if (listed < RECORDS || written < RECORDS) {
        std::printf("not every record arrived within %lld s\n",
                    static_cast<long long>(LIMIT.count()));
        bench::printFailed("log records per second into the list and the log file (in-process)",
                           "records/s", "value >= 20000");
    } else {
        bench::printResult("log records per second into the list and the log file (in-process)",
                           static_cast<double>(RECORDS) / seconds, "records/s", "value >= 20000");
    }
    window.DestroyWindow();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_log_throughput: %s\n", e.what());
        return 1;
    }
}
