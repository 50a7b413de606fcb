#pragma once
// The dialogue of one connection: greeting, line password, user and privileged prompts, and the
// accounting commands.

#include <optional>
#include <string>

#include "tools/simulator/AccountingState.h"
#include "tools/simulator/PrintRecorder.h"
#include "tools/simulator/SessionChannel.h"
#include "tools/simulator/SimulatorOptions.h"

namespace sim {

class RouterSession {
public:
    RouterSession(SessionChannel& channel, const SimulatorOptions& options, AccountingState& tables,
                  PrintRecorder& recorder, int connection);

    // Returns when the client leaves, the connection fails or the simulator stops.
    void run();

private:
    bool login();
    // The typed line, after the router answered its Enter with CR LF; none when the
    // connection is over.
    std::optional<std::string> readLine(bool echo);
    // False ends the session.
    bool execute(const std::string& line);
    bool enable();
    bool printTable(const TableSnapshot& table, bool activeTable);
    // Prints until the client leaves or the simulator stops; always false.
    bool printEndless();
    std::string prompt() const;
    std::string withGarbage(std::string_view line) const;

    SessionChannel& m_channel;
    const SimulatorOptions& m_options;
    AccountingState& m_tables;
    PrintRecorder& m_recorder;
    int m_connection;
    int m_terminalLength;
    bool m_privileged = false;
};

} // namespace sim
