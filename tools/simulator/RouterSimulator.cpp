/*
 * Runs the listening side and owns what the connections share. start() checks the options, opens
 * the record file and the socket and launches acceptLoop(), which gives each client it serves a
 * thread running serve(); stop() signals an eventfd, joins the threads and then closes the
 * descriptors. The setters change the options under optionsMutex, and a connection works on the
 * copy taken when it was accepted, while the tables and the recorder are common to all.
 * workersMutex guards the thread list alone.
 */
#include "tools/simulator/RouterSimulator.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <list>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tools/simulator/AccountingState.h"
#include "tools/simulator/LoopbackAddress.h"
#include "tools/simulator/PrintRecorder.h"
#include "tools/simulator/RouterSession.h"
#include "tools/simulator/SessionChannel.h"
#include "tools/simulator/TrafficGenerator.h"

namespace sim {

namespace {

std::shared_ptr<const TrafficGenerator> trafficOf(const SimulatorOptions& options,
                                                  std::string* error) {
    auto traffic =
        TrafficGenerator::fromOptions(options.seed, options.sourceRange, options.destinationRange,
                                      options.rowsPerCheckpoint, error);
    if (!traffic)
        return nullptr;
    return std::make_shared<const TrafficGenerator>(*traffic);
}

bool fail(std::string* error, std::string why) {
    if (error)
        *error = std::move(why);
    return false;
}

} // namespace

struct RouterSimulator::Impl {
    // A null traffic from bad options goes unreported here; start() builds it again and gives the
    // reason.
    explicit Impl(SimulatorOptions initial)
        : options(std::move(initial)), tables(trafficOf(options, nullptr)) {
        tables.setFixedAge(options.dataAgeMinutes);
    }

    void acceptLoop();
    void serve(int fd, int connection, const SimulatorOptions& snapshot);
    void reapFinished();
    void update(const std::function<void(SimulatorOptions&)>& change);

    mutable std::mutex optionsMutex;
    SimulatorOptions options;
    AccountingState tables;
    PrintRecorder recorder;

    int listenFd = -1;
    int stopFd = -1;
    uint16_t port = 0;
    bool running = false;
    std::thread acceptThread;
    std::atomic<int> connections{0};

    struct Worker {
        std::thread thread;
        // Owned jointly by the thread and the list, and set as the thread's last step, so
        // reapFinished() joins only threads that are about to end.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex workersMutex;
    std::list<Worker> workers;
};

void RouterSimulator::Impl::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Looked at first, so a client arriving together with the stop signal is not accepted.
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Counted before closeAtOnce is looked at, so connections closed at once get a number too;
        // the first is 1.
        const int connection = ++connections;
        SimulatorOptions snapshot;
        {
            std::lock_guard lock(optionsMutex);
            snapshot = options;
        }
        if (snapshot.closeAtOnce) {
            ::close(fd);
            continue;
        }
        // Called before workersMutex is locked below, as it takes that mutex itself and a
        // std::mutex must not be locked twice by one thread.
        reapFinished();
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(workersMutex);
        workers.push_back({std::thread([this, fd, connection, snapshot, done] {
                               serve(fd, connection, snapshot);
                               done->store(true);
                           }),
                           done});
    }
}

void RouterSimulator::Impl::serve(int fd, int connection, const SimulatorOptions& snapshot) {
    // Declared before the session, which keeps a reference to it. stopFd is the descriptor
    // acceptLoop() polls too.
    SessionChannel channel(fd, stopFd,
                           {snapshot.dropAfterBytes, snapshot.slowOutputMillis, snapshot.dropAtMore,
                            snapshot.byteIntervalMillis, snapshot.lfLineEnds});
    RouterSession(channel, snapshot, tables, recorder, connection).run();
    channel.close();
}

void RouterSimulator::Impl::reapFinished() {
    std::lock_guard lock(workersMutex);
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
}

// `change` runs with optionsMutex held, so it must not call options(), which locks the same mutex.
void RouterSimulator::Impl::update(const std::function<void(SimulatorOptions&)>& change) {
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
    if (d.running)
        return true;
    const SimulatorOptions options = this->options();
    auto traffic = trafficOf(options, error);
    if (!traffic)
        return false;
    // Checked here, before the tables and the recorder are touched, so a refused address leaves
    // them as they were.
    auto address = loopbackAddress(options.bindAddress, options.port, error);
    if (!address)
        return false;
    d.tables.setTraffic(traffic);
    d.tables.setFixedAge(options.dataAgeMinutes);
    d.recorder.setKeepInMemory(options.keepPrinted);
    if (!d.recorder.openFile(options.recordFile, error))
        return false;

    const auto listener = listenOnLoopback(options.bindAddress, options.port, error);
    if (!listener)
        return false;
    const int fd = listener->fd;
    // Taken from the listener because options.port may be 0, which leaves the choice of port to
    // the system.
    d.port = listener->port;

    d.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (d.stopFd < 0) {
        ::close(fd);
        return fail(error, std::string("eventfd: ") + std::strerror(errno));
    }
    // acceptLoop() uses both descriptors, so they are set before its thread starts.
    d.listenFd = fd;
    d.running = true;
    d.acceptThread = std::thread([&d] { d.acceptLoop(); });
    return true;
}

void RouterSimulator::stop() {
    Impl& d = *m_impl;
    if (!d.running)
        return;
    const uint64_t one = 1;
    // acceptLoop() does not read the value back, so it does not use up the signal for the
    // sessions, which are given the same descriptor.
    [[maybe_unused]] ssize_t n = ::write(d.stopFd, &one, sizeof one);
    // Joined first: only this thread adds workers, so afterwards the list can't grow.
    d.acceptThread.join();
    {
        std::lock_guard lock(d.workersMutex);
        // Joining under workersMutex works because serve() never takes it.
        for (Impl::Worker& worker : d.workers)
            worker.thread.join();
        d.workers.clear();
    }
    ::close(d.listenFd);
    ::close(d.stopFd);
    d.listenFd = d.stopFd = -1;
    // Closed after the joins, because sessions cut short still commit their partial tables to the
    // file.
    d.recorder.closeFile();
    d.running = false;
}

bool RouterSimulator::running() const {
    return m_impl->running;
}

uint16_t RouterSimulator::port() const {
    return m_impl->port;
}

bool RouterSimulator::setOptions(const SimulatorOptions& options, std::string* error) {
    // Built before anything is changed, so bad traffic options leave the old ones in force.
    auto traffic = trafficOf(options, error);
    if (!traffic)
        return false;
    m_impl->update([&](SimulatorOptions& current) { current = options; });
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
    SimulatorOptions changed = options();
    changed.rowsPerCheckpoint = rows;
    // Goes through setOptions() rather than update(), because the row count is part of the
    // traffic, which has to be built anew.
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
    return m_impl->connections.load();
}

} // namespace sim
