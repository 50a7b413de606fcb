// router-simulator: a router's telnet command line on a loopback port, for the demo and for tests
// that want the simulator in a process of its own.

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "tools/simulator/LoopbackAddress.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"

namespace {

// Plain text, not built from the option structs: a changed default, or an option added to the
// chain in main, has to be entered here by hand as well. It is printed only for --help; a usage
// error just points to it.
constexpr const char* USAGE = R"(Usage: router-simulator [options]

Emulates a router's telnet command line (line password, enable, terminal length,
clear ip accounting, show ip accounting [checkpoint]) on a loopback address.
Runs until SIGTERM or SIGINT.

  --listen HOST:PORT   loopback address to listen on (default 127.0.0.1:0, 0 = any
                       free port; only 127.0.0.0/8, [::1] and localhost are allowed)
  --port-file FILE     write the chosen port to FILE once listening
  --host NAME          host name shown in the prompts (default gw1)
  --password P         line password (default cisco)
  --enable E           enable password (default class)
  --rows N             rows per checkpoint (default 20)
  --seed S             traffic seed (default 1)
  --source CIDR        source addresses (default 10.0.0.0/16)
  --destination CIDR   destination addresses (default 10.1.0.0/16)
  --threshold N        rows a table keeps before "threshold exceeded" (default 0 = no limit)
  --data-age MIN       fixed "Accounting data age" in minutes (default: real age)
  --length N           terminal length of a new connection (default 24, 0 = no paging)
  --lf-line-ends       end output lines with LF alone instead of CR LF
  --record FILE        append every printed table to FILE: a line
                       "# checkpoint|active SERIAL complete|partial rows=K connection=C"
                       followed by one "src dst packets bytes" line per row
SSH (the same router behind an SSH login; a new host key at every start):
  --ssh-listen HOST:PORT  loopback address for SSH as well (PORT 0 = any free port)
  --ssh-port-file FILE    write the SSH port to FILE once listening
  --ssh-user U            SSH user (default admin)
  --ssh-password P        SSH password (default secret)
  --ssh-authorized-key K  also take a key login with K ("ssh-ed25519 AAAA..."); repeatable
  --ssh-endless-stderr    once the shell runs, send standard error (extended data) without end
Faults:
  --drop-after N       close a connection after N bytes of output
  --drop-at-more       close a connection right after its first pager prompt
  --silent             accept connections and never answer
  --close-at-once      close every connection right after accepting it
  --slow MS            pause MS milliseconds after every output line
  --byte-interval MS   send output one byte at a time, pausing MS milliseconds after each
  --endless-rows       a shown table never ends: rows until the client leaves
  --endless-bytes      a shown table never ends: bytes without a line end
  --garbage            append bytes 00 80 A7 E9 FF to the banner, heading and data-age lines
  --garbage-high       the same without the zero byte (80 A7 E9 FF)
  --help               this text
)";

// The whole text has to be the number. from_chars stops at the first character it cannot use, so
// "20" gives 20, while "20x" leaves end at the x and gives nothing. Leading blanks, a plus sign,
// values too large for T and, for an unsigned T, a minus sign are refused too.
template <typename T> std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Exits with status 2, while a failure to start or to write a port file returns 1 from main.
// Because it never returns, callers may dereference their optional right after the check. It is
// called only before the simulator is built, so no listener is running when the process exits
// here.
[[noreturn]] void usageError(const std::string& message) {
    std::cerr << "router-simulator: " << message << "\nTry --help.\n";
    std::exit(2);
}

bool writePortFile(const std::string& path, uint16_t port) {
    // Written under another name and renamed, so that a waiting reader never sees half a number.
    const std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::trunc);
        out << port << '\n';
        // The flush brings a write error, such as a full disk, to light before the rename can put
        // an incomplete file in place. The block then closes the stream, so the rename acts on a
        // finished file.
        if (!out.flush())
            return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    sim::SimulatorOptions options;
    options.keepPrinted = false; // the record file is this program's memory
    std::string listen = "127.0.0.1:0";
    std::string portFile;
    // Stays empty unless --ssh-listen is given, and that alone decides whether SSH starts; the
    // other --ssh options only fill in settings.
    std::optional<std::string> sshListen;
    std::string sshPortFile;
    sim::SshListenerOptions sshOptions;

    // Options are matched by their exact text, so a value has to be the next argument: "--rows=5"
    // ends as an unknown option. When a value option is repeated the last one counts, except
    // --ssh-authorized-key, which collects.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Consumes the next argument by moving the loop's own index, so it may be called only once
        // per option. With "--rows 5 --seed 3", i goes from 1 to 2 here and the loop's increment
        // brings it to 3, at --seed. The next argument is taken as it is, even if it begins with
        // dashes.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usageError(std::string(arg) + " needs a value");
            return argv[++i];
        };
        // Zero is accepted and a negative number is refused by the unsigned parse. The text is
        // kept in a variable because the message needs it and a second value() would swallow
        // another argument.
        auto count = [&]() -> std::size_t {
            const std::string text = value();
            auto n = number<std::size_t>(text);
            if (!n)
                usageError(std::string(arg) + ": not a number: " + text);
            return *n;
        };
        // Both bounds are inclusive. The check is made on the long, before the callers cast to a
        // narrower type, so their limits have to fit that type.
        auto integer = [&](long low, long high) -> long {
            const std::string text = value();
            auto n = number<long>(text);
            if (!n || *n < low || *n > high)
                usageError(std::string(arg) + ": out of range: " + text);
            return *n;
        };
        // Acts as soon as it is reached: a mistake before it is still reported as an error, and
        // whatever follows it is not looked at.
        if (arg == "--help" || arg == "-h") {
            std::cout << USAGE;
            return 0;
        } else if (arg == "--listen") {
            listen = value();
        } else if (arg == "--port-file") {
            portFile = value();
        } else if (arg == "--ssh-listen") {
            sshListen = value();
        } else if (arg == "--ssh-port-file") {
            sshPortFile = value();
        } else if (arg == "--ssh-user") {
            sshOptions.user = value();
        } else if (arg == "--ssh-password") {
            sshOptions.password = value();
        } else if (arg == "--ssh-authorized-key") {
            sshOptions.authorizedKeys.push_back(value());
        } else if (arg == "--ssh-endless-stderr") {
            sshOptions.endlessStandardError = true;
        } else if (arg == "--host") {
            options.hostName = value();
        } else if (arg == "--password") {
            options.password = value();
        } else if (arg == "--enable") {
            options.enablePassword = value();
        } else if (arg == "--rows") {
            options.rowsPerCheckpoint = count();
        } else if (arg == "--seed") {
            options.seed = static_cast<unsigned>(integer(0, 0xFFFFFFFFL));
        } else if (arg == "--source") {
            options.sourceRange = value();
        } else if (arg == "--destination") {
            options.destinationRange = value();
        } else if (arg == "--threshold") {
            options.accountingThreshold = count();
        } else if (arg == "--data-age") {
            options.dataAgeMinutes = static_cast<int>(integer(0, 1000000));
        } else if (arg == "--length") {
            options.terminalLength = static_cast<int>(integer(0, 512));
        } else if (arg == "--lf-line-ends") {
            options.lfLineEnds = true;
        } else if (arg == "--record") {
            options.recordFile = value();
        } else if (arg == "--drop-after") {
            options.dropAfterBytes = integer(0, 0x7FFFFFFFFFFFFFFFL);
        } else if (arg == "--drop-at-more") {
            options.dropAtMore = true;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--close-at-once") {
            options.closeAtOnce = true;
        } else if (arg == "--slow") {
            options.slowOutputMillis = static_cast<int>(integer(0, 60000));
        } else if (arg == "--byte-interval") {
            options.byteIntervalMillis = static_cast<int>(integer(0, 60000));
        } else if (arg == "--endless-rows") {
            // Shares one field with --endless-bytes, so the later of the two on the command line
            // wins.
            options.endless = sim::SimulatorOptions::Endless::Rows;
        } else if (arg == "--endless-bytes") {
            options.endless = sim::SimulatorOptions::Endless::Bytes;
        } else if (arg == "--garbage") {
            options.garbageBytes = true;
        } else if (arg == "--garbage-high") {
            options.garbageBytes = true;
            // Replaces the bytes as well as setting the flag. A later --garbage sets only the flag
            // and so leaves this shorter sequence in force.
            options.garbage = "\x80\xA7\xE9\xFF";
        } else {
            usageError("unknown option " + std::string(arg));
        }
    }

    std::string error;
    // Parsed after the loop, so the default passes through the same check as a given address, and
    // only the last --listen matters.
    auto address = sim::parseListenAddress(listen, &error);
    if (!address)
        usageError(error);
    options.bindAddress = address->host;
    options.port = address->port;
    // Checked before anything starts, so a mistyped SSH address ends the program before the telnet
    // port is opened or announced.
    if (sshListen) {
        auto sshAddress = sim::parseListenAddress(*sshListen, &error);
        if (!sshAddress)
            usageError(error);
        sshOptions.bindAddress = sshAddress->host;
        sshOptions.port = sshAddress->port;
    }

    // Blocked before any thread exists, so that every thread inherits the mask and the signals
    // reach sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // From here on a stop signal stays pending instead of ending the process, so one that arrives
    // during startup is still picked up by sigwait and leads to the orderly stop.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Without this, writing to a connection the client has already closed could end the whole
    // process; ignored, the write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    sim::RouterSimulator simulator(options);
    if (!simulator.start(&error)) {
        std::cerr << "router-simulator: " << error << '\n';
        return 1;
    }
    // Has to follow start: with port 0 the system picks the number, which is known only once the
    // socket is bound. An empty path means no file was asked for.
    if (!portFile.empty() && !writePortFile(portFile, simulator.port())) {
        std::cerr << "router-simulator: cannot write " << portFile << '\n';
        return 1;
    }
    // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
    // port: host ::1 with port 4000 prints as [::1]:4000. The endl flushes, so a program reading
    // through a pipe gets the line at once.
    const bool v6 = address->host.find(':') != std::string::npos;
    std::cout << "listening on " << (v6 ? "[" : "") << address->host << (v6 ? "]" : "") << ':'
              << simulator.port() << std::endl;

    // Built even when SSH is not wanted, but started only with --ssh-listen. It is given the
    // simulator, so it is declared after it and therefore destroyed before it.
    sim::SshListener ssh(simulator, sshOptions);
    if (sshListen) {
        if (!ssh.start(&error)) {
            std::cerr << "router-simulator: " << error << '\n';
            return 1;
        }
        if (!sshPortFile.empty() && !writePortFile(sshPortFile, ssh.port())) {
            std::cerr << "router-simulator: cannot write " << sshPortFile << '\n';
            return 1;
        }
        const bool sshV6 = sshOptions.bindAddress.find(':') != std::string::npos;
        std::cout << "ssh on " << (sshV6 ? "[" : "") << sshOptions.bindAddress << (sshV6 ? "]" : "")
                  << ':' << ssh.port() << ", host key " << ssh.hostKeyFingerprint() << std::endl;
    }

    int signal = 0;
    // The main thread sleeps here while the listeners work. Either signal leads to the same stop,
    // so the number received is not used.
    sigwait(&stopSignals, &signal);
    // SSH stops first because it works on top of the simulator. This call is also reached when SSH
    // was never started, so stop has to allow for that.
    ssh.stop();
    simulator.stop();
    std::cout << "stopped after " << simulator.connections() << " connections" << std::endl;
    return 0;
}
