/*
 * Turns a status snapshot into Prometheus text and back, and keeps that text in a file.
 * prometheusText() and parseStatus() share the metric constants below, so both sides agree on the
 * names. writeStatusFile() builds a complete temporary file and renames it into place, while
 * readStatusFile() reads a bounded amount and hands it to the parser. statusPath() gives the place
 * of the file and depends on the process-wide settings store, which must be the instance's own.
 */
#include "app/StatusReport.h"

#include "app/Instance.h"
#include "app/Settings.h"
#include "platform/OwnFile.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One metric family. The name is both what put() writes and what parseStatus() looks for, so after
// a change of name the figure in a file written earlier is no longer found and reads as its
// default.
struct Metric {
    const char* name;
    const char* type;
    const char* help;
};

constexpr Metric UP{"tolvar_up", "gauge", "1 while Tolvar runs, 0 once it has stopped."};
constexpr Metric HEARTBEAT{"tolvar_heartbeat_timestamp_seconds", "gauge",
                           "When Tolvar wrote this file (Unix time); at least every 30 s while it "
                           "runs."};
// A failed write cannot report itself; this time reaches the file with the next write that
// succeeds.
constexpr Metric WRITE_FAILURE{"tolvar_last_status_write_failure_timestamp_seconds", "gauge",
                               "When a write of this file last failed (Unix time; 0: never since "
                               "start)."};
constexpr Metric POLL_START{"tolvar_last_poll_start_timestamp_seconds", "gauge",
                            "When the last poll began (Unix time)."};
constexpr Metric POLL_END{"tolvar_last_poll_end_timestamp_seconds", "gauge",
                          "When the last poll ended (Unix time)."};
constexpr Metric POLL_OUTCOME{"tolvar_last_poll_outcome", "gauge",
                              "1 for the outcome of the last poll, 0 for the others."};
constexpr Metric POLL_ROWS{"tolvar_last_poll_rows", "gauge",
                           "Table rows the last poll read from the router."};
// Starts again from 0 with the process; Prometheus functions such as rate() treat the drop of a
// counter as a reset.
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

// The line of the last poll that was not healthy rides in a comment, which every reader of the
// format skips: a text of the router's is no label value, and a new value each poll would make a
// new series each time. It is plain ASCII, so that no reader trips over the router's bytes.
constexpr std::string_view PROBLEM_COMMENT = "# tolvar_last_unhealthy_poll ";

// Label values are ours (an instance name, a fixed outcome), but escaped all the same.
std::string labelValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        // A backslash or quote gets a backslash in front and is then added itself below; a line
        // break is replaced altogether, hence the `continue` there.
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

// One line of plain ASCII: the poll lines show the router's control bytes in their visible form
// already, so only what is left (bytes of 0x80 and above, a control byte of a setting) is shown
// as \xHH.
std::string asciiLine(const std::string& line) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : line) {
        // Where char is signed, a byte such as 0xE9 is negative: the shift would then give a
        // negative index into HEX. As unsigned it gives 14 and 9, so "\xE9". A line break becomes
        // "\x0A", which keeps the comment on one line.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b >= 0x7F) {
            out += "\\x";
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

void put(std::string& text, const Metric& m, const std::string& labels, double value) {
    // The format allows one HELP and one TYPE line per metric, so they are written only before its
    // first sample; the outcome metric has several samples. The space after the name keeps a
    // longer name that begins the same from counting as a match.
    if (text.find(std::string("# TYPE ") + m.name + ' ') == std::string::npos) {
        text += std::string("# HELP ") + m.name + ' ' + m.help + '\n';
        text += std::string("# TYPE ") + m.name + ' ' + m.type + '\n';
    }
    std::ostringstream v;
    // The default of 6 digits would write the time 1700000042 as 1.7e+09 and lose the seconds.
    // With 15 digits, whole numbers of up to 15 digits come through exactly.
    v.precision(15);
    v << value;
    text += std::string(m.name) + '{' + labels + "} " + v.str() + '\n';
}

} // namespace

std::string prometheusText(const StatusSnapshot& s) {
    const std::string instance = "instance=\"" + labelValue(s.instance) + "\"";
    std::string text;
    put(text, UP, instance, s.up ? 1 : 0);
    put(text, HEARTBEAT, instance, static_cast<double>(s.heartbeat));
    put(text, WRITE_FAILURE, instance, static_cast<double>(s.lastWriteFailure));
    put(text, POLL_START, instance, static_cast<double>(s.lastPollStart));
    put(text, POLL_END, instance, static_cast<double>(s.lastPollEnd));
    // Writes a sample for every outcome, so that each series exists from the start and drops to 0
    // when another outcome takes over. Before the first poll the optional is empty, equals none of
    // them, and all are 0.
    for (const PollOutcome outcome : POLL_OUTCOMES)
        put(text, POLL_OUTCOME, instance + ",outcome=\"" + std::string(outcomeName(outcome)) + "\"",
            s.lastPollOutcome == outcome ? 1 : 0);
    put(text, POLL_ROWS, instance, static_cast<double>(s.lastPollRows));
    put(text, INSERTED, instance, static_cast<double>(s.rowsInserted));
    put(text, WAITING, instance, static_cast<double>(s.linesWaiting));
    put(text, OLDEST, instance, static_cast<double>(s.oldestWaitingRow));
    put(text, SET_ASIDE, instance, static_cast<double>(s.rowsSetAside));
    put(text, LOADERS, instance, s.loaderThreads);
    put(text, INTERVAL, instance, s.pollInterval);
    if (s.lastProblem)
        text += std::string(PROBLEM_COMMENT) + std::to_string(s.lastProblem->pollStart) + ' ' +
                std::string(outcomeName(s.lastProblem->outcome)) + ' ' +
                asciiLine(s.lastProblem->line) + '\n';
    return text;
}

// Tolerant by design of the loop: unknown metrics are passed over and absent ones keep their
// defaults. A file without a heartbeat thus parses with heartbeat 0, which judgeStatus() reports
// as stale.
std::optional<StatusSnapshot> parseStatus(const std::string& text) {
    StatusSnapshot s;
    bool seenUp = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Has to come before the general skip of '#' lines, which would drop the problem along
        // with the HELP and TYPE lines.
        if (line.starts_with(PROBLEM_COMMENT)) {
            std::istringstream fields(line.substr(PROBLEM_COMMENT.size()));
            PollProblem problem;
            std::string outcome;
            fields >> problem.pollStart >> outcome;
            // Takes the single space after the outcome, so that the rest of the line, with any
            // further spaces, is the problem's text.
            fields.get();
            std::getline(fields, problem.line);
            // The outcome must be a known name and the text read to its end. A start time that is
            // not a number stops the stream earlier, and the comment is then ignored without
            // rejecting the rest of the status.
            if (const std::optional<PollOutcome> o = outcomeNamed(outcome); o && fields.eof()) {
                problem.outcome = *o;
                s.lastProblem = std::move(problem);
            }
            continue;
        }
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t brace = line.find('{');
        const std::size_t close = line.find('}');
        if (brace == std::string::npos || close == std::string::npos || close < brace)
            continue;
        const std::string name = line.substr(0, brace);
        const std::string labels = line.substr(brace + 1, close - brace - 1);
        // strtod skips the space after the brace and gives 0 where no number follows.
        const double value = std::strtod(line.c_str() + close + 1, nullptr);
        const auto label = [&](const std::string& key) {
            const std::size_t at = labels.find(key + "=\"");
            if (at == std::string::npos)
                return std::string();
            // The 2 covers the equals sign and the opening quote. For instance="default" the key
            // is found at 0, so the value starts at 0 + 8 + 2 = 10 and runs to the quote at 17.
            const std::size_t from = at + key.size() + 2;
            return labels.substr(from, labels.find('"', from) - from);
        };
        // Taken from every sample; prometheusText() puts the same instance on each, so the last
        // one read agrees with the first.
        s.instance = label("instance");
        if (name == UP.name) {
            s.up = value != 0;
            seenUp = true;
        } else if (name == HEARTBEAT.name) {
            s.heartbeat = static_cast<std::time_t>(value);
        } else if (name == WRITE_FAILURE.name) {
            s.lastWriteFailure = static_cast<std::time_t>(value);
        } else if (name == POLL_START.name) {
            s.lastPollStart = static_cast<std::time_t>(value);
        } else if (name == POLL_END.name) {
            s.lastPollEnd = static_cast<std::time_t>(value);
        } else if (name == POLL_OUTCOME.name && value != 0) {
            // Only the sample set to 1 names the outcome. When all are 0 the optional stays empty,
            // which means no poll yet.
            s.lastPollOutcome = outcomeNamed(label("outcome"));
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
    // The up metric marks the text as a status. It is the first sample written, so a text cut
    // short later on still parses, with defaults for what is absent.
    if (!seenUp)
        return std::nullopt;
    return s;
}

bool writeStatusFile(const std::filesystem::path& path, const std::string& text, std::string* why) {
    const auto fail = [&](std::string reason) {
        if (why)
            *why = std::move(reason);
        return false;
    };
    // Checked before anything is created, so a refused path leaves no temporary file behind.
    if (std::string refusal = platform::whyNotOwnFile(path.string()); !refusal.empty())
        return fail(std::move(refusal));
    // The temporary file goes into the target's own folder because rename() cannot move a file to
    // another file system.
    const std::filesystem::path dir = path.parent_path();
    // node_exporter's textfile collector ignores names that do not end in .prom, so the file
    // being written is named otherwise and renamed into place.
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp() creates a new file that did not exist before and writes its final name over the
    // X's in `temp`; the later rename and unlink rely on that name.
    platform::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return fail(std::strerror(errno));
    // Readable by the monitoring agent, which may run as another user; it holds no secret.
    ::fchmod(fd.get(), 0644);
    const char* p = text.data();
    std::size_t left = text.size();
    int error = 0;
    // write() may take only part of the text, so the loop advances by what was taken. An
    // interrupted call is repeated; a return of 0 counts as EIO, since repeating it might never
    // end.
    while (left > 0 && error == 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so the file is closed before the
    // rename. An earlier error is kept, as it is the cause.
    if (!fd.close() && error == 0)
        error = errno;
    // Replaces the old status in one step; a reader that already has the old file open goes on
    // reading the old one. After an error the rename is skipped and the old status stays.
    if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        ::unlink(temp.c_str());
        // Uses the saved `error`, because unlink() may have changed errno by now.
        return fail(std::strerror(error));
    }
    return true;
}

// The configured path wins, then the folder of a relocated instance, then the state folder. The
// setting is read from whichever store is selected, whatever `place` says.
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

// A missing file, one that is refused and one without the up metric all give the same empty
// result; callers cannot tell them apart.
std::optional<StatusSnapshot> readStatusFile(const std::filesystem::path& path) {
    platform::OwnFile file = platform::openOwnFile(path.string(), O_RDONLY);
    if (!file.fd)
        return std::nullopt;
    std::string text;
    char block[4096];
    // The size is tested before each append, so the text can pass 1 MiB by less than one block. A
    // read error ends the loop just as the end of the file does, and what was read until then is
    // parsed.
    for (ssize_t n;
         (n = ::read(file.fd.get(), block, sizeof block)) > 0 && text.size() < 1024 * 1024;)
        text.append(block, static_cast<std::size_t>(n));
    return parseStatus(text);
}
