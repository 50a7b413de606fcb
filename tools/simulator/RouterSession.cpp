/*
 * Plays the router's side of one telnet connection from greeting to hang-up. run() sends the
 * greeting, lets login() check the line password, then repeats prompt(), readLine() and execute()
 * until one step reports the end; false or an empty optional travels up as that signal. Tables go
 * through a Pager to the channel, and printTable() compares the channel's byte offsets to decide
 * which rows the PrintRecord gets. The terminal length and the privileged state last for the
 * connection, while the accounting tables and the recorder are shared with other connections.
 */
#include "tools/simulator/RouterSession.h"

#include <algorithm>
#include <deque>
#include <memory>

#include "tools/simulator/AccountingFormat.h"
#include "tools/simulator/CommandParser.h"
#include "tools/simulator/Pager.h"

namespace sim {

namespace {

// IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD, IAC DO TERMINAL-TYPE, IAC DO NAWS.
constexpr std::string_view TELNET_OPTIONS = "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x18\xFF\xFD\x1F";
constexpr int LOGIN_ATTEMPTS = 3;
// Longer lines are cut off; a pager answered in a loop leaves thousands of spaces behind.
constexpr std::size_t MAX_LINE = 512;

} // namespace

RouterSession::RouterSession(SessionChannel& channel, const SimulatorOptions& options,
                             AccountingState& tables, PrintRecorder& recorder, int connection)
    : m_channel(channel), m_options(options), m_tables(tables), m_recorder(recorder),
      m_connection(connection), m_terminalLength(options.terminalLength) {}

void RouterSession::run() {
    if (m_options.silent) {
        m_channel.discardInput();
        return;
    }
    m_channel.put(TELNET_OPTIONS);
    m_channel.put("\r\n");
    m_channel.put(withGarbage("User Access Verification") + "\r\n");
    m_channel.put("\r\n");
    if (!m_channel.put("Password: ") || !login())
        return;
    while (m_channel.put(prompt())) {
        std::optional<std::string> line = readLine(true);
        if (!line || !execute(*line))
            return;
    }
}

std::string RouterSession::prompt() const {
    return m_options.hostName + (m_privileged ? "#" : ">");
}

std::string RouterSession::withGarbage(std::string_view line) const {
    std::string text(line);
    if (m_options.garbageBytes)
        text += m_options.garbage;
    return text;
}

bool RouterSession::login() {
    // Wrong passwords only; with LOGIN_ATTEMPTS at 3 the first two bring the prompt back and the
    // third ends the session.
    int failures = 0;
    for (;;) {
        std::optional<std::string> typed = readLine(false);
        if (!typed)
            return false;
        // A bare Enter only asks for the prompt again; the default script starts with one.
        if (typed->empty()) {
            if (!m_channel.put("Password: "))
                return false;
            continue;
        }
        if (*typed == m_options.password)
            return true;
        if (++failures >= LOGIN_ATTEMPTS) {
            m_channel.put("% Bad passwords\r\n");
            return false;
        }
        if (!m_channel.put("% Bad passwords\r\n\r\nPassword: "))
            return false;
    }
}

std::optional<std::string> RouterSession::readLine(bool echo) {
    std::string line;
    std::string echoed;
    for (;;) {
        std::optional<char> key = m_channel.nextKey();
        if (!key)
            return std::nullopt;
        // Unsigned, because where char is signed a byte from 0x80 up would be negative and fail
        // the c >= 0x20 test below.
        const auto c = static_cast<unsigned char>(*key);
        if (c == '\r') {
            if (!m_channel.put(echoed + "\r\n"))
                return std::nullopt;
            return line;
        }
        if (c == '\b' || c == 0x7F) {
            if (!line.empty()) {
                line.pop_back();
                if (echo)
                    echoed += "\b \b";
            }
        } else if (c >= 0x20 && line.size() < MAX_LINE) {
            // Past MAX_LINE further characters are dropped without echo, but backspace and Enter
            // still work; other control characters are ignored.
            line += static_cast<char>(c);
            if (echo)
                echoed += static_cast<char>(c);
        }
        // Typed-ahead keys are echoed in one piece.
        if (!echoed.empty() && !m_channel.keyWaiting()) {
            if (!m_channel.put(echoed))
                return std::nullopt;
            echoed.clear();
        }
    }
}

bool RouterSession::execute(const std::string& line) {
    const ParsedCommand parsed = parseCommand(line, m_privileged);
    switch (parsed.status) {
    case ParsedCommand::Status::Empty:
        return true;
    case ParsedCommand::Status::Invalid:
        // The typed line stands to the right of the prompt, so both widths count: a 7-character
        // prompt and errorColumn 5 give 12 spaces, and the caret lands below the typed character
        // at offset 5.
        return m_channel.put(std::string(prompt().size() + parsed.errorColumn, ' ') +
                             "^\r\n% Invalid input detected at '^' marker.\r\n\r\n");
    case ParsedCommand::Status::Ambiguous:
        return m_channel.put("% Ambiguous command:  \"" + line + "\"\r\n");
    case ParsedCommand::Status::Incomplete:
        return m_channel.put("% Incomplete command.\r\n\r\n");
    case ParsedCommand::Status::Ok:
        break;
    }
    switch (parsed.command) {
    case Command::Enable:
        return enable();
    case Command::Disable:
        m_privileged = false;
        return true;
    case Command::Exit:
        return false;
    case Command::TerminalLength:
        // Read when a Pager is built, so it holds from the next table on.
        m_terminalLength = parsed.number;
        return true;
    case Command::ClearAccounting:
        m_tables.clear();
        return true;
    case Command::ShowAccounting:
        return printTable(m_tables.active(), true);
    case Command::ShowCheckpoint:
        return printTable(m_tables.checkpoint(), false);
    }
    return true;
}

bool RouterSession::enable() {
    if (m_privileged)
        return true;
    if (!m_channel.put("Password: "))
        return false;
    std::optional<std::string> typed = readLine(false);
    if (!typed)
        return false;
    // One try only: a wrong password leaves the session open and unprivileged.
    if (*typed == m_options.enablePassword) {
        m_privileged = true;
        return true;
    }
    return m_channel.put("% Access denied\r\n\r\n");
}

bool RouterSession::printTable(const TableSnapshot& table, bool activeTable) {
    // Tested before begin(), so endless output leaves no record.
    if (m_options.endless != SimulatorOptions::Endless::None)
        return printEndless();
    std::unique_ptr<PrintRecord> record = m_recorder.begin(m_connection, table.serial, activeTable);
    Pager pager(m_channel, m_terminalLength);

    // A row counts as printed once the bytes up to its CR have gone out.
    struct Pending {
        TableRow row;
        uint64_t crEnd;
    };
    std::deque<Pending> pending;
    auto settle = [&] {
        // Rows are queued in output order, so crEnd only grows and the first row still undelivered
        // ends the search.
        while (!pending.empty() && pending.front().crEnd <= m_channel.delivered()) {
            record->add(pending.front().row);
            pending.pop_front();
        }
    };

    const std::size_t rows = table.traffic ? table.traffic->rows() : 0;
    // A threshold of 0 prints every row. With 1000 rows and a threshold of 512, the first 512 are
    // printed and the other 488 are summed in the closing line.
    const std::size_t kept =
        m_options.accountingThreshold > 0 ? std::min(rows, m_options.accountingThreshold) : rows;
    Pager::Result result = pager.line(withGarbage(ACCOUNTING_HEADING));
    for (std::size_t i = 0; i < kept && result == Pager::Result::Written; ++i) {
        const TableRow row = table.traffic->row(table.serial, i);
        const std::string text = formatAccountingRow(row);
        result = pager.line(text);
        // textStart() is set even if the put then fails, so delivered() decides about a row cut
        // off midway. A 60-character row starting at offset 100 has its CR at 160 and crEnd 161.
        // No offset means the pager stopped before the row.
        if (pager.textStart())
            pending.push_back({row, *pager.textStart() + text.size() + 1});
        settle();
    }
    if (result == Pager::Result::Written)
        result = pager.line("");
    if (result == Pager::Result::Written)
        result = pager.line(withGarbage(formatDataAge(table.ageMinutes)));
    if (result == Pager::Result::Written && kept < rows) {
        uint64_t packets = 0;
        uint64_t bytes = 0;
        for (std::size_t i = kept; i < rows; ++i) {
            const TableRow row = table.traffic->row(table.serial, i);
            packets += row.packets;
            bytes += row.bytes;
        }
        result = pager.line(formatThresholdExceeded(packets, bytes));
    }
    // Rows still waiting in the channel would otherwise stay pending and make a whole table look
    // partial.
    m_channel.flush();
    settle();
    record->finish(result == Pager::Result::Written && m_channel.open() && pending.empty());
    // Quitting the pager leaves the record partial but the connection open, so the session goes on
    // to the next prompt.
    return m_channel.open();
}

bool RouterSession::printEndless() {
    Pager pager(m_channel, m_terminalLength);
    if (pager.line(withGarbage(ACCOUNTING_HEADING)) != Pager::Result::Written)
        return false;
    if (m_options.endless == SimulatorOptions::Endless::Bytes) {
        // Not a digit: should the line ever end, it would still be no table row.
        const std::string piece(4096, 'x');
        while (m_channel.put(piece)) {
        }
        return false;
    }
    TableRow row;
    for (uint64_t i = 0;; ++i) {
        // The source changes fastest: i = 65536 returns to the first source with the second
        // destination, so no pair repeats within 65536 * 65536 rows.
        row.source = 0x0A000000u + static_cast<uint32_t>(i % 65536);
        row.destination = 0x0A010000u + static_cast<uint32_t>(i / 65536 % 65536);
        row.packets = i + 1;
        row.bytes = 40 * (i + 1);
        if (pager.line(formatAccountingRow(row)) != Pager::Result::Written)
            return false;
    }
}

} // namespace sim
