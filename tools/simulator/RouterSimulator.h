#pragma once
// A router's telnet command line on a loopback port, for the tests and the demo: it greets like a
// router, asks for the line and enable passwords, pages, and prints an IP accounting table that
// fills with generated traffic. Each connection is served by its own thread; every table it
// prints is recorded so that a test can compare it with what the program stored.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/simulator/LoginScript.h"
#include "tools/simulator/PrintedCheckpoint.h"
#include "tools/simulator/SimulatorOptions.h"

namespace sim {

class RouterSimulator {
public:
    explicit RouterSimulator(SimulatorOptions options = {});
    ~RouterSimulator(); // stops
    RouterSimulator(const RouterSimulator&) = delete;
    RouterSimulator& operator=(const RouterSimulator&) = delete;

    // Listens; false with a reason for a non-loopback address, a port in use, bad traffic
    // options or a record file that cannot be opened.
    bool start(std::string* error = nullptr);
    // Ends every connection (a table being printed is recorded as partial) and stops listening.
    void stop();
    bool running() const;
    uint16_t port() const;

    // Options for connections accepted from now on; the bind address, port and record file
    // take effect at the next start. False (nothing changed) when the traffic options are bad.
    bool setOptions(const SimulatorOptions& options, std::string* error = nullptr);
    SimulatorOptions options() const;
    void setDropAfterBytes(long bytes);
    void setDropAtMore(bool drop);
    void setSilent(bool silent);
    void setCloseAtOnce(bool close);
    void setSlowOutputMillis(int millis);
    void setGarbageBytes(bool garbage);
    bool setRowsPerCheckpoint(std::size_t rows);

    // Copies of the tables printed so far, in the order they were finished.
    std::vector<PrintedCheckpoint> printed() const;
    std::size_t printedCount() const;
    // Waits until `count` tables have been recorded; false on time-out.
    bool waitForPrinted(std::size_t count, std::chrono::milliseconds timeout) const;
    // Connections accepted so far.
    int connections() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace sim
