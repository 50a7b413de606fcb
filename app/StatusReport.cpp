/*
 * Turns a status snapshot into Prometheus text and back, puts that text on disk and judges it. The
 * writing side goes from prometheusText() to writeStatusFile(); the reading side, printStatus(),
 * finds the file through statusPath(), parses it and hands the result to judgeStatus() for the
 * verdict. Both directions take the metric names from the same constants, so the file itself is
 * the only link between the program that writes it and the one that reads it.
 */
#include "app/StatusReport.h"

#include "app/Instance.h"
#include "app/Settings.h"
#include "platform/Clock.h"
#include "platform/OwnFile.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Name, type and help text of one metric. parseStatus() compares against the same names that put()
// writes, so a renamed metric still reads back, but a file written under the old name loses that
// value.
struct Metric {
    const char* name;
    const char* type;
    const char* help;
};

constexpr Metric UP{"tolvar_up", "gauge", "1 while Tolvar runs, 0 once it has stopped."};
constexpr Metric POLL_START{"tolvar_last_poll_start_timestamp_seconds", "gauge",
                            "When the last poll began (Unix time)."};
constexpr Metric POLL_END{"tolvar_last_poll_end_timestamp_seconds", "gauge",
                          "When the last poll ended (Unix time)."};
constexpr Metric POLL_OUTCOME{"tolvar_last_poll_outcome", "gauge",
                              "1 for the outcome of the last poll, 0 for the others."};
constexpr Metric POLL_ROWS{"tolvar_last_poll_rows", "gauge",
                           "Table rows the last poll read from the router."};
// A counter may fall back to 0 when the program restarts; Prometheus takes such a drop as a reset,
// which a gauge would not get.
constexpr Metric INSERTED{"tolvar_rows_inserted_total", "counter",
                          "Rows inserted into the database since Tolvar started."};
constexpr Metric WAITING{"tolvar_spool_lines_waiting", "gauge",
                         "Lines in the spool files not yet loaded."};
constexpr Metric OLDEST{"tolvar_oldest_waiting_row_timestamp_seconds", "gauge",
                        "Stamp of the oldest row waiting in the spool files (Unix time; 0: none)."};
constexpr Metric SET_ASIDE{"tolvar_rows_set_aside_total", "counter",
                           "Rows the database refused and that were set aside since start."};
constexpr Metric LOADERS{"tolvar_loader_threads", "gauge", "Loader threads running."};
constexpr Metric INTERVAL{"tolvar_poll_interval_seconds", "gauge", "Seconds between polls."};

// Label values are ours (an instance name, a fixed outcome), but escaped all the same.
std::string labelValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"')
            out += '\\';
        // A raw line feed would end the sample in the middle of its label, so it is written as a
        // backslash and an n.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// Appends one sample, preceded by its HELP and TYPE lines if the text has none for this metric
// yet. The format allows these once per metric, and the outcome metric comes through here once for
// each outcome. The blank after the name in the search keeps a name from matching a longer one
// that begins with it.
void put(std::string& text, const Metric& m, const std::string& labels, double value) {
    if (text.find(std::string("# TYPE ") + m.name + ' ') == std::string::npos) {
        text += std::string("# HELP ") + m.name + ' ' + m.help + '\n';
        text += std::string("# TYPE ") + m.name + ' ' + m.type + '\n';
    }
    std::ostringstream v;
    // With the default of 6 digits a Unix time such as 1700000123 would come out as 1.7e+09; 15
    // digits keep it whole.
    v.precision(15);
    v << value;
    text += std::string(m.name) + '{' + labels + "} " + v.str() + '\n';
}

} // namespace

std::string prometheusText(const StatusSnapshot& s) {
    const std::string instance = "instance=\"" + labelValue(s.instance) + "\"";
    std::string text;
    put(text, UP, instance, s.up ? 1 : 0);
    put(text, POLL_START, instance, static_cast<double>(s.lastPollStart));
    put(text, POLL_END, instance, static_cast<double>(s.lastPollEnd));
    // One sample for each known outcome, with 1 only at the matching one: after "cut" the values
    // are 0, 0, 1, 0. Before the first poll the outcome is empty and all of them are 0, which
    // parseStatus() reads back as empty. An outcome missing from POLL_OUTCOMES would be lost in
    // the same way.
    for (const char* outcome : POLL_OUTCOMES)
        put(text, POLL_OUTCOME, instance + ",outcome=\"" + outcome + "\"",
            s.lastPollOutcome == outcome ? 1 : 0);
    put(text, POLL_ROWS, instance, static_cast<double>(s.lastPollRows));
    put(text, INSERTED, instance, static_cast<double>(s.rowsInserted));
    put(text, WAITING, instance, static_cast<double>(s.linesWaiting));
    put(text, OLDEST, instance, static_cast<double>(s.oldestWaitingRow));
    put(text, SET_ASIDE, instance, static_cast<double>(s.rowsSetAside));
    put(text, LOADERS, instance, s.loaderThreads);
    put(text, INTERVAL, instance, s.pollInterval);
    return text;
}

// Reads line by line, passing over comments, lines without a label block and unknown metrics; a
// metric that is absent leaves its field at the default.
std::optional<StatusSnapshot> parseStatus(const std::string& text) {
    StatusSnapshot s;
    bool seenUp = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t brace = line.find('{');
        const std::size_t close = line.find('}');
        if (brace == std::string::npos || close == std::string::npos || close < brace)
            continue;
        const std::string name = line.substr(0, brace);
        const std::string labels = line.substr(brace + 1, close - brace - 1);
        // strtod() skips the blank after the brace and gives 0 where no number follows.
        const double value = std::strtod(line.c_str() + close + 1, nullptr);
        const auto label = [&](const std::string& key) {
            const std::size_t at = labels.find(key + "=\"");
            if (at == std::string::npos)
                return std::string();
            // Steps over the key, the equals sign and the opening quote: for outcome="ok" found at
            // 0, the value starts at 0 + 7 + 2 = 9 and runs up to the next quote.
            const std::size_t from = at + key.size() + 2;
            return labels.substr(from, labels.find('"', from) - from);
        };
        s.instance = label("instance");
        if (name == UP.name) {
            s.up = value != 0;
            seenUp = true;
        } else if (name == POLL_START.name) {
            s.lastPollStart = static_cast<std::time_t>(value);
        } else if (name == POLL_END.name) {
            // Of the outcome samples only the one that is not 0 names the outcome; the others must
            // not overwrite it.
            s.lastPollEnd = static_cast<std::time_t>(value);
        } else if (name == POLL_OUTCOME.name && value != 0) {
            s.lastPollOutcome = label("outcome");
        } else if (name == POLL_ROWS.name) {
            s.lastPollRows = static_cast<std::uint64_t>(value);
        } else if (name == INSERTED.name) {
            s.rowsInserted = static_cast<std::uint64_t>(value);
        } else if (name == WAITING.name) {
            s.linesWaiting = static_cast<std::uint64_t>(value);
        } else if (name == OLDEST.name) {
            s.oldestWaitingRow = static_cast<std::time_t>(value);
        } else if (name == SET_ASIDE.name) {
            s.rowsSetAside = static_cast<std::uint64_t>(value);
        } else if (name == LOADERS.name) {
            s.loaderThreads = static_cast<int>(value);
        } else if (name == INTERVAL.name) {
            s.pollInterval = static_cast<std::int32_t>(value);
        }
    }
    // The tolvar_up sample is what marks a text as a status; without it even otherwise readable
    // metrics are refused.
    if (!seenUp)
        return std::nullopt;
    return s;
}

bool writeStatusFile(const std::filesystem::path& path, const std::string& text) {
    if (!platform::whyNotOwnFile(path.string()).empty())
        return false;
    const std::filesystem::path dir = path.parent_path();
    // node_exporter's textfile collector ignores names that do not end in .prom, so the file
    // being written is named otherwise and renamed into place.
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp() fills in the X's within temp itself, so temp then holds the real name that
    // rename() and unlink() need. The file lies in the target's folder because rename() cannot
    // cross file systems.
    platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    // Readable by the monitoring agent, which may run as another user; it holds no secret.
    ::fchmod(fd.get(), 0644);
    const char* p = text.data();
    std::size_t left = text.size();
    bool ok = true;
    while (left > 0 && ok) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that takes nothing counts as a failure, so the loop cannot spin for ever.
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    // The file is closed before the rename, so an error reported only on closing still keeps the
    // incomplete text from replacing the old status. On any failure here the temporary file is
    // removed.
    if (!fd.close() || !ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

std::filesystem::path statusPath(const InstancePlace& place) {
    const std::string configured = settings::collectorText(settings::STATUS_FILE);
    if (!configured.empty())
        return configured;
    // The state folder, also when the spool lives beside the executable: a build folder is no
    // place a monitoring agent looks.
    if (place.paths.relocated)
        return std::filesystem::path(place.paths.paths.exeDir) / "tolvar.prom";
    return std::filesystem::path(platform::stateDirectory()) / "tolvar.prom";
}

// The first check that fails sets the reason and ends the judgement, so the order decides what the
// user is told: a stopped program is reported as such, whatever its last poll was.
int judgeStatus(const std::optional<StatusSnapshot>& status, std::time_t now, std::string& why) {
    if (!status) {
        why = "no status yet";
        return 1;
    }
    if (!status->up) {
        why = "Tolvar is not running";
        return 1;
    }
    // A resumed poll counts as a good one, like "ok".
    if (status->lastPollOutcome != "ok" && status->lastPollOutcome != "resumed") {
        why = status->lastPollOutcome.empty() ? "no poll yet"
                                              : "the last poll ended " + status->lastPollOutcome;
        return 1;
    }
    // An interval of 180 s gives a limit of 540 s. One below 10, or missing from the file and so
    // 0, is taken as 10 and gives 30 s.
    const std::time_t limit = 3 * static_cast<std::time_t>(std::max<std::int32_t>(
                                      status->pollInterval, settings::ROUTER_ASK_TIME.min));
    // A stamp of 0 means that no row waits, and without this test it would look like a row from
    // 1970. A row exactly as old as the limit still passes.
    if (status->oldestWaitingRow != 0 && now - status->oldestWaitingRow > limit) {
        why = "rows have waited " + std::to_string(now - status->oldestWaitingRow) +
              " s, longer than three poll intervals";
        return 1;
    }
    why = "ok";
    return 0;
}

int printStatus(const InstancePlace& place, std::FILE* out) {
    const std::filesystem::path path = statusPath(place);
    std::optional<StatusSnapshot> status;
    // A file that cannot be opened leaves the status empty, which is judged as "no status yet".
    if (platform::OwnFile file = platform::openOwnFile(path.string(), O_RDONLY); file.fd) {
        std::string text;
        char block[4096];
        // Appending stops once 1 MiB is reached, so a path that leads to some huge file cannot
        // fill the memory.
        for (ssize_t n;
             (n = ::read(file.fd.get(), block, sizeof block)) > 0 && text.size() < 1024 * 1024;)
            text.append(block, static_cast<std::size_t>(n));
        status = parseStatus(text);
    }
    std::string why;
    const int result = judgeStatus(status, platform::Clock::current().now(), why);
    const auto stamp = [](std::time_t t) {
        return t == 0 ? std::string("never")
                      : platform::formatLocalTime(platform::SCREEN_TIME_PATTERN, t);
    };
    std::fprintf(out, "Status file:        %s\n", path.c_str());
    // Without a readable status only the path and the verdict are printed, rather than defaults
    // that look like real figures.
    if (status) {
        std::fprintf(out, "Running:            %s\n", status->up ? "yes" : "no");
        std::fprintf(out, "Last poll:          %s to %s, %s, %llu rows\n",
                     stamp(status->lastPollStart).c_str(), stamp(status->lastPollEnd).c_str(),
                     status->lastPollOutcome.empty() ? "none" : status->lastPollOutcome.c_str(),
                     static_cast<unsigned long long>(status->lastPollRows));
        std::fprintf(out, "Rows inserted:      %llu since start\n",
                     static_cast<unsigned long long>(status->rowsInserted));
        std::fprintf(out, "Lines waiting:      %llu (oldest row %s)\n",
                     static_cast<unsigned long long>(status->linesWaiting),
                     stamp(status->oldestWaitingRow).c_str());
        std::fprintf(out, "Rows set aside:     %llu\n",
                     static_cast<unsigned long long>(status->rowsSetAside));
        std::fprintf(out, "Loader threads:     %d\n", status->loaderThreads);
    }
    std::fprintf(out, "Verdict:            %s\n", why.c_str());
    return result;
}
