/*
 * Decides whether an instance is healthy, and prints the answer for one instance or for all of
 * them under the state folder. check() gathers two independent facts, the status file and whether
 * a process holds the spool folder's lock; judgeStatus() turns them and the time into a reason and
 * an exit status. The settings store is process-wide and may name the status file, so it has to be
 * switched to an instance before that instance is checked.
 */
#include "app/StatusCheck.h"

#include "app/CommandLine.h"
#include "app/Instance.h"
#include "app/Settings.h"
#include "app/SpoolLock.h"
#include "platform/Clock.h"
#include "platform/ExecutablePaths.h"
#include "platform/SettingsStore.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// A time of 0 stands for "did not happen" throughout the snapshot; formatted as a date it would
// show the start of 1970.
std::string stamp(std::time_t t) {
    return t == 0 ? std::string("never")
                  : platform::formatLocalTime(platform::SCREEN_TIME_PATTERN, t);
}

// Clamped at 0 for a clock that was set back: with now = 100 and then = 130 it says "0 s ago", not
// "-30 s ago".
std::string age(std::time_t now, std::time_t then) {
    return std::to_string(std::max<std::time_t>(0, now - then)) + " s ago";
}

// What check() found, kept together so that the printed details and the verdict rest on the same
// reading of the file and the lock.
struct Checked {
    std::filesystem::path path;
    std::optional<StatusSnapshot> status;
    bool running = false;
    std::string why;
    int result = 1;
};

// The settings store in use must be the instance's: it may name the status file.
Checked check(const InstancePlace& place, std::time_t now) {
    Checked c;
    c.path = statusPath(place);
    c.status = readStatusFile(c.path);
    c.running = SpoolLock::heldByAProcess(place.paths.paths.exeDir);
    c.result = judgeStatus(c.status, c.running, now, c.why);
    return c;
}

} // namespace

// The first test that fails gives the reason, so their order matters: the poll and row figures are
// judged only after a live process and a fresh heartbeat vouch for them. `why` is set on every
// path.
int judgeStatus(const std::optional<StatusSnapshot>& status, bool running, std::time_t now,
                std::string& why) {
    if (!status) {
        why = running ? "no status yet (Tolvar runs, but its status file is missing)"
                      : "no status yet";
        return 1;
    }
    // Comes before the heartbeat tests: just after a crash the heartbeat is still fresh, and only
    // the free lock shows that nothing runs. `up` then tells a crash from an orderly stop.
    if (!running) {
        why = status->up ? "Tolvar is not running: it ended without a stop (killed or crashed), "
                           "and its status file still says it runs"
                         : "Tolvar is not running";
        return 1;
    }
    // Without this test a missing heartbeat would be reported below as an age counted from 1970.
    if (status->heartbeat == 0) {
        why = "stale: the status file has no heartbeat";
        return 1;
    }
    // With a limit of 90 s, a heartbeat 90 s old still passes and one of 91 s does not. A
    // heartbeat in the future gives a negative difference and passes.
    if (now - status->heartbeat > STALE_AFTER_SECONDS) {
        why = "stale: the status was last written " + age(now, status->heartbeat) + " (more than " +
              std::to_string(STALE_AFTER_SECONDS) +
              " s): Tolvar is hung or cannot write its status file";
        return 1;
    }
    // Reached when the lock is held and the heartbeat is recent, yet the file says stopped: for
    // example, a Tolvar that started seconds after another stopped and has not written its own
    // status yet.
    if (!status->up) {
        why = "stale: a Tolvar runs, but its status file is that of a Tolvar that stopped";
        return 1;
    }
    // The file at hand was written after that failure, or it could not tell of it. The failure
    // counts against the instance until it is more than STALE_AFTER_SECONDS old.
    if (status->lastWriteFailure != 0 && now - status->lastWriteFailure <= STALE_AFTER_SECONDS) {
        why = "stale: a write of the status file failed " + age(now, status->lastWriteFailure) +
              "; it may lack what happened meanwhile";
        return 1;
    }
    if (!status->lastPollOutcome) {
        why = "no poll yet";
        return 1;
    }
    if (!isHealthy(*status->lastPollOutcome)) {
        why = "the last poll ended " + std::string(outcomeName(*status->lastPollOutcome));
        // The recorded problem may be of an earlier poll; its line is added only when its start
        // matches that of the last poll.
        if (status->lastProblem && status->lastProblem->pollStart == status->lastPollStart)
            why += ": " + status->lastProblem->line;
        return 1;
    }
    // An interval missing from the file reads as 0, which would make any waiting row too old, so
    // the setting's minimum is the floor. The product is computed as time_t: three times
    // 1000000000 would not fit in 32 bits.
    const std::time_t limit = 3 * static_cast<std::time_t>(std::max<std::int32_t>(
                                      status->pollInterval, settings::ROUTER_ASK_TIME.min));
    if (status->oldestWaitingRow != 0 && now - status->oldestWaitingRow > limit) {
        why = "rows have waited " + std::to_string(now - status->oldestWaitingRow) +
              " s, longer than three poll intervals";
        return 1;
    }
    why = "ok";
    return 0;
}

// The store in use must already be that of `place`, as check() needs.
int printStatus(const InstancePlace& place, std::FILE* out) {
    const std::time_t now = platform::Clock::current().now();
    const Checked c = check(place, now);
    std::fprintf(out, "Status file:        %s\n", c.path.c_str());
    std::fprintf(out, "Running:            %s\n",
                 c.running ? "yes (a process holds the spool folder's lock)" : "no");
    if (const std::optional<StatusSnapshot>& s = c.status) {
        std::fprintf(out, "Status written:     %s (%s)\n", stamp(s->heartbeat).c_str(),
                     s->heartbeat == 0 ? "no heartbeat" : age(now, s->heartbeat).c_str());
        std::fprintf(out, "Last poll:          %s to %s, %s, %llu rows\n",
                     stamp(s->lastPollStart).c_str(), stamp(s->lastPollEnd).c_str(),
                     s->lastPollOutcome ? std::string(outcomeName(*s->lastPollOutcome)).c_str()
                                        : "none",
                     static_cast<unsigned long long>(s->lastPollRows));
        if (s->lastProblem)
            std::fprintf(out, "Last poll not ok:   %s, %s: %s\n",
                         stamp(s->lastProblem->pollStart).c_str(),
                         std::string(outcomeName(s->lastProblem->outcome)).c_str(),
                         s->lastProblem->line.c_str());
        if (s->lastWriteFailure != 0)
            std::fprintf(out, "Status write failed: %s\n", stamp(s->lastWriteFailure).c_str());
        std::fprintf(out, "Rows inserted:      %llu since start\n",
                     static_cast<unsigned long long>(s->rowsInserted));
        std::fprintf(out, "Lines waiting:      %llu (oldest row %s)\n",
                     static_cast<unsigned long long>(s->linesWaiting),
                     stamp(s->oldestWaitingRow).c_str());
        std::fprintf(out, "Rows set aside:     %llu\n",
                     static_cast<unsigned long long>(s->rowsSetAside));
        std::fprintf(out, "Loader threads:     %d\n", s->loaderThreads);
    }
    std::fprintf(out, "Verdict:            %s\n", c.why.c_str());
    return c.result;
}

int printAllStatus(std::FILE* out) {
    const std::filesystem::path state = platform::stateDirectory();
    const std::string exePath = platform::currentExecutablePath();
    std::vector<std::string> names;
    std::error_code ec;
    // A state folder that cannot be opened gives an empty loop through `ec` rather than an
    // exception. Folders that do not pass as instance names are left out, and so are links.
    for (const auto& entry : std::filesystem::directory_iterator(state, ec))
        if (const std::string name = entry.path().filename().string();
            isInstanceName(name) && !instanceNameRefusal(name, exePath) && entry.is_directory(ec) &&
            !entry.is_symlink(ec))
            names.push_back(name);
    // The directory yields its entries in no set order; sorting keeps the output the same from run
    // to run.
    std::sort(names.begin(), names.end());

    std::vector<InstancePlace> places;
    const InstancePlace unnamed = instancePlace(std::nullopt, false);
    // Has to precede statusPath(unnamed) below, which reads the status file setting from the store
    // in use.
    platform::SettingsStore::setInstancePath(unnamed.settingsPath);
    if (std::filesystem::exists(unnamed.settingsPath, ec) ||
        std::filesystem::exists(statusPath(unnamed), ec))
        places.push_back(unnamed);
    for (const std::string& name : names)
        places.push_back(instancePlace(name, false));
    if (places.empty()) {
        std::fprintf(out, "No instance under %s\n", state.c_str());
        return 1;
    }
    const std::time_t now = platform::Clock::current().now();
    int result = 0;
    for (const InstancePlace& place : places) {
        // Without this switch, every instance would be judged by the status file setting of the
        // store selected before it. The store of the last instance stays selected on return.
        platform::SettingsStore::setInstancePath(place.settingsPath);
        const Checked c = check(place, now);
        std::fprintf(out, "%s: %s\n", place.instance.c_str(), c.why.c_str());
        // One unhealthy instance decides the exit status: results of 0, 1 and 0 give 1.
        result = std::max(result, c.result);
    }
    return result;
}
