#include "app/LogChannel.h"

#include "app/LogRecord.h"
#include "platform/Clock.h"
#include "platform/OwnFile.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

bool writeAll(int fd, const std::string& record) {
    const char* p = record.data();
    std::size_t left = record.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// "dd.mm.yyyy hh:mm:ss" at the front, ending the line or followed by a blank: list lines such
// as "<time> Thread Started" carry their own time.
bool startsWithTime(std::string_view line) {
    constexpr std::string_view shape = "00.00.0000 00:00:00";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i])
            return false;
    }
    return line.size() == shape.size() || line[shape.size()] == ' ' || line[shape.size()] == '\t';
}

} // namespace

LogChannel::LogChannel(std::string logPath, QObject* parent)
    : QObject(parent), m_logPath(std::move(logPath)) {}

LogChannel::~LogChannel() = default;

bool LogChannel::create() {
    return static_cast<bool>(platform::openOwnFile(m_logPath, O_WRONLY | O_APPEND | O_CREAT).fd);
}

void LogChannel::echo(const std::vector<std::string>& entries) const {
    if (!m_echo)
        return;
    std::string text;
    for (const std::string& entry : entries) {
        // A record carries its time already; a list-only line gets one here unless it has its
        // own.
        std::string_view line = entry;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (!entry.ends_with("\r\n") && !startsWithTime(line))
            text +=
                platform::formatLocalTime("%d.%m.%Y %H:%M:%S ", platform::Clock::current().now());
        for (const char c : line)
            text += (c == '\r' || c == '\n') ? ' ' : c;
        text += '\n';
    }
    writeAll(STDERR_FILENO, text);
}

void LogChannel::send(const std::string& text) {
    drain();
    std::vector<std::string> out;
    write({text}, out);
    echo(out);
    Q_EMIT entries(out);
}

void LogChannel::post(std::string text) {
    std::unique_lock lock(m_mutex);
    // A bounded wait, never an unbounded one: the caller may hold a lock the UI thread needs.
    if (m_queued.size() >= BACKLOG_LIMIT)
        m_drained.wait_for(lock, std::chrono::milliseconds(50),
                           [this] { return m_queued.size() < BACKLOG_LIMIT; });
    m_queued.push_back(std::move(text));
    if (!m_drainPosted) {
        m_drainPosted = true;
        QMetaObject::invokeMethod(this, &LogChannel::drainBatch, Qt::QueuedConnection);
    }
}

void LogChannel::addLine(const std::string& text) {
    const std::vector<std::string> out{text};
    echo(out);
    Q_EMIT entries(out);
}

std::size_t LogChannel::backlog() const {
    std::lock_guard lock(m_mutex);
    return m_queued.size();
}

void LogChannel::drain() {
    while (backlog() > 0)
        drainBatch();
}

void LogChannel::drainBatch() {
    std::vector<std::string> texts;
    bool more = false;
    {
        std::lock_guard lock(m_mutex);
        const std::size_t n = std::min(m_queued.size(), BATCH_LIMIT);
        texts.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            texts.push_back(std::move(m_queued.front()));
            m_queued.pop_front();
        }
        more = !m_queued.empty();
        // Still posted while more waits: the next pass is queued below.
        m_drainPosted = more;
    }
    m_drained.notify_all();
    if (more)
        QMetaObject::invokeMethod(this, &LogChannel::drainBatch, Qt::QueuedConnection);
    if (texts.empty())
        return;
    std::vector<std::string> out;
    write(texts, out);
    echo(out);
    Q_EMIT entries(out);
}

void LogChannel::write(const std::vector<std::string>& texts, std::vector<std::string>& out) {
    // One open for the batch: the file is still only appended to and closed after it, so other
    // programs may read and write it meanwhile.
    platform::OwnFile file = platform::openOwnFile(m_logPath, O_WRONLY | O_APPEND | O_CREAT);
    const int fd = file.fd ? file.fd.get() : -1;
    if (!file.refusal.empty() && file.refusal != m_refusalShown) {
        // Said once in the list (it cannot go to the file): a link there could make us append to
        // any file the user can write.
        out.push_back(file.refusal);
        m_refusalShown = file.refusal;
    }
    out.reserve(out.size() + texts.size());
    for (const std::string& text : texts) {
        std::string record = logRecord(platform::Clock::current().now(), text);
        if (fd >= 0 && writeAll(fd, record))
            out.push_back(std::move(record));
        else
            out.emplace_back("error write Log()");
    }
    if (fd >= 0 && !file.fd.close() && !out.empty())
        out.back() = "error write Log()";
}
