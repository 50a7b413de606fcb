/*
 * Ties the acceptor, the accounting tables and the print recorder together behind one set of
 * options. Each accepted socket gets a copy of the options as they stand, and its session runs
 * with that copy on a worker thread, while the tables and the recorder are shared by all sessions.
 * Changing an option therefore affects later connections, except for traffic, data age and
 * in-memory keeping, which are passed straight to the shared objects.
 */
#include "tools/simulator/RouterSimulator.h"

#include <functional>
#include <mutex>
#include <unistd.h>

#include "tools/simulator/AccountingState.h"
#include "tools/simulator/LoopbackAcceptor.h"
#include "tools/simulator/LoopbackAddress.h"
#include "tools/simulator/PrintRecorder.h"
#include "tools/simulator/RouterSession.h"
#include "tools/simulator/SessionChannel.h"
#include "tools/simulator/TrafficGenerator.h"

namespace sim {

namespace {

// Null when the generator rejects the options; the reason is then left to fromOptions() through
// `error`.
std::shared_ptr<const TrafficGenerator> trafficOf(const SimulatorOptions& options,
                                                  std::string* error) {
    auto traffic =
        TrafficGenerator::fromOptions(options.seed, options.sourceRange, options.destinationRange,
                                      options.rowsPerCheckpoint, error);
    if (!traffic)
        return nullptr;
    return std::make_shared<const TrafficGenerator>(*traffic);
}

} // namespace

// Member order matters. `options` comes before `tables`, whose initializer reads it, and
// `acceptor` comes last so that it is destroyed first: its destructor joins the sessions while the
// tables and the recorder they refer to still exist. Bad traffic options are not reported on
// construction; start() builds the traffic again and returns the reason.
struct RouterSimulator::Impl {
    explicit Impl(SimulatorOptions initial)
        : options(std::move(initial)), tables(trafficOf(options, nullptr)) {
        tables.setFixedAge(options.dataAgeMinutes);
    }

    std::function<void()> accepted(int fd, int connection);
    void serve(int fd, int connection, const SimulatorOptions& snapshot);
    void update(const std::function<void(SimulatorOptions&)>& change);

    mutable std::mutex optionsMutex;
    SimulatorOptions options;
    AccountingState tables;
    PrintRecorder recorder;
    LoopbackAcceptor acceptor{LoopbackAcceptor::Sockets::NonBlocking,
                              [this](int fd, int connection) { return accepted(fd, connection); }};
};

std::function<void()> RouterSimulator::Impl::accepted(int fd, int connection) {
    // Copied under the lock, so a session keeps one consistent set of options for its whole life,
    // even while a setter runs on another thread.
    SimulatorOptions snapshot;
    {
        std::lock_guard lock(optionsMutex);
        snapshot = options;
    }
    // The socket is closed here and no work is returned, so no thread is started, though the
    // connection has already been counted.
    if (snapshot.closeAtOnce) {
        ::close(fd);
        return {};
    }
    return [this, fd, connection, snapshot] { serve(fd, connection, snapshot); };
}

void RouterSimulator::Impl::serve(int fd, int connection, const SimulatorOptions& snapshot) {
    // The channel owns `fd` from here on, and the acceptor's stop descriptor lets it end a wait
    // when the simulator stops.
    SessionChannel channel(fd, acceptor.stopFd(),
                           {snapshot.dropAfterBytes, snapshot.slowOutputMillis, snapshot.dropAtMore,
                            snapshot.byteIntervalMillis, snapshot.lfLineEnds});
    RouterSession(channel, snapshot, tables, recorder, connection).run();
    channel.close();
}

void RouterSimulator::Impl::update(const std::function<void(SimulatorOptions&)>& change) {
    // `change` runs with the mutex held, so it must not call options(), which locks the same
    // mutex.
    std::lock_guard lock(optionsMutex);
    change(options);
}

RouterSimulator::RouterSimulator(SimulatorOptions options)
    : m_impl(std::make_unique<Impl>(std::move(options))) {}

RouterSimulator::~RouterSimulator() {
    stop();
}

bool RouterSimulator::start(std::string* error) {
    Impl& d = *m_impl;
    if (d.acceptor.running())
        return true;
    const SimulatorOptions options = this->options();
    auto traffic = trafficOf(options, error);
    if (!traffic)
        return false;
    // Checked before anything shared is touched, so a refused address leaves the tables and the
    // recorder as they were. The result itself is not used further: the acceptor resolves the
    // address again when it listens.
    auto address = loopbackAddress(options.bindAddress, options.port, error);
    if (!address)
        return false;
    d.tables.setTraffic(traffic);
    d.tables.setFixedAge(options.dataAgeMinutes);
    d.recorder.setKeepInMemory(options.keepPrinted);
    if (!d.recorder.openFile(options.recordFile, error))
        return false;

    return d.acceptor.start(options.bindAddress, options.port, error);
}

void RouterSimulator::stop() {
    Impl& d = *m_impl;
    if (!d.acceptor.running())
        return;
    // The sessions are joined before the record file is closed, so a table cut short by the stop
    // can still be recorded in it.
    d.acceptor.stop();
    d.recorder.closeFile();
}

bool RouterSimulator::running() const {
    return m_impl->acceptor.running();
}

uint16_t RouterSimulator::port() const {
    return m_impl->acceptor.port();
}

bool RouterSimulator::setOptions(const SimulatorOptions& options, std::string* error) {
    // Built first, because a failure here must leave the options, tables and recorder unchanged.
    auto traffic = trafficOf(options, error);
    if (!traffic)
        return false;
    m_impl->update([&](SimulatorOptions& current) { current = options; });
    // Sessions already running share these tables, so they see the new traffic and age too, while
    // the rest of their options stay as copied at accept.
    m_impl->tables.setTraffic(traffic);
    m_impl->tables.setFixedAge(options.dataAgeMinutes);
    m_impl->recorder.setKeepInMemory(options.keepPrinted);
    return true;
}

SimulatorOptions RouterSimulator::options() const {
    std::lock_guard lock(m_impl->optionsMutex);
    return m_impl->options;
}

void RouterSimulator::setDropAfterBytes(long bytes) {
    m_impl->update([&](SimulatorOptions& o) { o.dropAfterBytes = bytes; });
}

void RouterSimulator::setDropAtMore(bool drop) {
    m_impl->update([&](SimulatorOptions& o) { o.dropAtMore = drop; });
}

void RouterSimulator::setSilent(bool silent) {
    m_impl->update([&](SimulatorOptions& o) { o.silent = silent; });
}

void RouterSimulator::setCloseAtOnce(bool close) {
    m_impl->update([&](SimulatorOptions& o) { o.closeAtOnce = close; });
}

void RouterSimulator::setSlowOutputMillis(int millis) {
    m_impl->update([&](SimulatorOptions& o) { o.slowOutputMillis = millis; });
}

void RouterSimulator::setGarbageBytes(bool garbage) {
    m_impl->update([&](SimulatorOptions& o) { o.garbageBytes = garbage; });
}

bool RouterSimulator::setRowsPerCheckpoint(std::size_t rows) {
    // Goes through setOptions() rather than update(), since a new row count needs a new generator;
    // a rejected count returns false and the old one stays.
    SimulatorOptions changed = options();
    changed.rowsPerCheckpoint = rows;
    return setOptions(changed);
}

std::vector<PrintedCheckpoint> RouterSimulator::printed() const {
    return m_impl->recorder.printed();
}

std::size_t RouterSimulator::printedCount() const {
    return m_impl->recorder.count();
}

bool RouterSimulator::waitForPrinted(std::size_t count, std::chrono::milliseconds timeout) const {
    return m_impl->recorder.waitFor(count, timeout);
}

int RouterSimulator::connections() const {
    return m_impl->acceptor.connections();
}

} // namespace sim
