#pragma once
// The one log channel: any thread hands it a text; on the UI thread each text becomes a record
// of the log file ("%d.%m.%Y %H:%M:%S " + text + CR LF) and the very same record an entry of the
// list, in the order handed over. Loaders hand texts over without waiting for the UI thread, and
// the UI thread takes them in batches, so that a loader logging thousands of lines a second is
// neither slowed down by the window nor able to swamp it.

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class LogChannel : public QObject {
    Q_OBJECT
public:
    explicit LogChannel(std::string logPath, QObject* parent = nullptr);
    ~LogChannel() override;

    const std::string& logPath() const { return m_logPath; }

    // UI thread: the record is written and shown before this returns (after whatever was
    // handed over before it).
    void send(const std::string& text);
    // Any thread: queued; returns at once unless the UI thread is far behind, in which case it
    // waits a moment for it.
    void post(std::string text);
    // UI thread: an entry of the list only, no record.
    void addLine(const std::string& text);
    // UI thread: everything handed over so far is written and shown.
    void drain();

    // Records handed over and not yet written.
    std::size_t backlog() const;
    // The log file is created (empty) if it is missing, so that it can be followed from the
    // start. False when it cannot be.
    bool create();
    // Every entry also goes to standard error, one line each, with its time: headless, that is
    // what the service's journal shows.
    void setEchoToStderr(bool on) { m_echo = on; }

    // Texts kept waiting before post() holds its caller back.
    static constexpr std::size_t BACKLOG_LIMIT = 20000;
    // Texts written in one pass of the UI thread; the rest follow in the next pass.
    static constexpr std::size_t BATCH_LIMIT = 4096;

Q_SIGNALS:
    // List entries in order: records, "error write Log()" where a record could not be written,
    // and list-only lines.
    void entries(const std::vector<std::string>& entries);

private:
    void drainBatch();
    void write(const std::vector<std::string>& texts, std::vector<std::string>& out);
    void echo(const std::vector<std::string>& entries) const;

    std::string m_logPath;
    mutable std::mutex m_mutex;
    std::condition_variable m_drained;
    std::deque<std::string> m_queued;
    bool m_drainPosted = false;
    std::string m_refusalShown; // UI thread
    bool m_echo = false;
};
