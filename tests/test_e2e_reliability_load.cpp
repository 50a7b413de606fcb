// Reliability of loading with a healthy router and database: the real program, headless, against
// the router simulator and the test PostgreSQL. After each scenario every row the router printed
// (and every good line written into a spool file) is in OSKA_TRAFFIC, in the rejected-lines file
// or still in a spool file.

#include "tests/support/ReliabilityRig.h"
#include "tests/support/TestDatabases.h"
#include "tests/support/TrafficInvariant.h"

#include <fstream>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

const std::string STAMP = "{ts '2026-01-15 08:30:00'} ";

// A good queued line for host pair `i` of 10.0.0.0/25 x 10.1.0.0/25, counts that no simulated row
// has (packets above 100,000).
std::string goodLine(int i) {
    const int packets = 100000 + i;
    return STAMP + "10.0.0." + std::to_string(i % 128) + "   10.1.0." +
           std::to_string((i / 128) % 128) + "   " + std::to_string(packets) + "   " +
           std::to_string(packets * 60);
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

sim::SimulatorOptions smallTables() {
    return tableOptions(50, 25);
}

TEST(ReliabilityLoad, TenPollsOfFiveThousandRowsLoadEveryRowOnce) {
    const sim::SimulatorOptions options = tableOptions(5000, 25);
    ReliabilityScenario s(options, 2);
    s.start();
    ASSERT_TRUE(s.waitForTables(10, 120s)) << s.run.process().output();
    // No eleventh poll reaches the router; a table it was printing counts as printed.
    ASSERT_TRUE(s.finishLoading(120s)) << s.run.process().output();
    const double seconds = s.seconds();
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();

    const InvariantFigures f = s.check();
    std::ostringstream more;
    more << "tables=" << s.router.printedCount() << " all loaded after " << seconds << "s";
    s.report("healthy", f, more.str());
    expectInvariant(f);
    EXPECT_GE(f.expected, 50000u);
    EXPECT_EQ(f.loaded, f.expected) << f;
    EXPECT_TRUE(s.run.spoolFiles().empty()) << s.run.spoolFiles().front();
    const std::string log = s.run.logText();
    EXPECT_EQ(log.find("Error"), std::string::npos) << log;
}

// Rows the table cannot hold, written into the shared spool file among good ones. Every address
// has a name in url/ipurl; the over-long ones read as 127.0.0.1, which /etc/hosts names, so no
// name is asked of DNS.
TEST(ReliabilityLoad, RowsTheTableCannotHoldAreSetAsideAndTheRestLoads) {
    const std::vector<std::string> badRows = {
        // IPS of 20 characters: longer than varchar(15).
        STAMP + "127.0.0.000000000001   10.1.0.1   7001   70010",
        STAMP + "10.0.0.9   127.000.000.00000001   7002   70020",
        STAMP + "127.00.000.000000001   10.1.0.3   7003   70030",
        // PACKETS of 30 digits, BYTES of 20: beyond bigint.
        STAMP + "10.0.0.4   10.1.0.4   123456789012345678901234567890   7004",
        STAMP + "10.0.0.5   10.1.0.5   7005   99999999999999999999",
        STAMP + "10.0.0.6   10.1.0.6   900000000000000000000000000007006   1",
        // A day that does not exist.
        "{ts '2026-02-30 08:30:00'} 10.0.0.7   10.1.0.7   7007   70070",
        "{ts '2026-13-01 08:30:00'} 10.0.0.8   10.1.0.8   7008   70080",
    };
    constexpr int GOOD = 10000;
    ReliabilityScenario s(smallTables(), 2);
    TrafficInvariant written;
    std::string spool;
    std::size_t nextBad = 0;
    for (int i = 0; i < GOOD; ++i) {
        spool += goodLine(i) + "\r\n";
        written.addQueuedLine(goodLine(i));
        if (i % (GOOD / static_cast<int>(badRows.size())) == 600 && nextBad < badRows.size())
            spool += badRows[nextBad++] + "\r\n";
    }
    ASSERT_EQ(nextBad, badRows.size());
    writeFile(s.run.file("SQLRouterList.txt"), spool);

    s.start();
    ASSERT_TRUE(s.waitForAllLoaded(120s, written)) << s.run.process().output();
    const double seconds = s.seconds();
    ASSERT_TRUE(s.finishLoading(30s, written)) << s.run.process().output();
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();

    const InvariantFigures f = s.check(written);
    std::ostringstream more;
    more << "bad rows=" << badRows.size() << " all good rows loaded after " << seconds << "s";
    s.report("rows the table cannot hold", f, more.str());
    expectInvariant(f, 0);

    // Each bad row once in the rejected file, byte for byte, after at most two tries.
    const std::string rejected = readFile(s.run.file("SQLRouterRejected.txt"));
    const std::string log = s.run.logText();
    for (const std::string& bad : badRows) {
        EXPECT_EQ(countOccurrences(rejected, bad + "\r\n"), 1u) << bad << "\n" << rejected;
        const auto fields = bad.substr(STAMP.size());
        std::istringstream words(fields);
        std::string source, destination, packets;
        words >> source >> destination >> packets;
        const std::string statement = "VALUES('" + source + "','" + destination + "'," + packets;
        EXPECT_LE(countOccurrences(log, statement), 2u) << bad;
        EXPECT_GE(countOccurrences(log, statement), 1u) << bad;
    }
    std::size_t rejectedLines = 0;
    for (const std::string& line : fileLines(s.run.file("SQLRouterRejected.txt")))
        rejectedLines += line.empty() ? 0 : 1;
    EXPECT_EQ(rejectedLines, badRows.size()) << rejected;
    EXPECT_EQ(log.find("getnameinfo"), std::string::npos) << "a name was asked of DNS";
    EXPECT_TRUE(s.run.spoolFiles().empty()) << s.run.spoolFiles().front();
}

// A spool file whose last line a crash cut short, and an orphaned journal with garbage lines
// among good ones.
TEST(ReliabilityLoad, TornAndGarbageSpoolLinesLoadNoCorruptedRow) {
    ReliabilityScenario s(smallTables(), 2);
    TrafficInvariant written;
    std::string shared;
    for (int i = 0; i < 300; ++i) {
        shared += goodLine(i) + "\r\n";
        written.addQueuedLine(goodLine(i));
    }
    // Whole it would read as a row with 6 packets; cut, it must never be loaded.
    const std::string torn = STAMP + "10.0.0.1   10.1.0.2   6";
    writeFile(s.run.file("SQLRouterList.txt"), shared + torn);

    std::string journal;
    std::mt19937 random(7);
    const std::vector<std::string> crafted = {
        "",
        "   ",
        std::string("\0\0\0", 3),
        STAMP + "10.0.0.1,10.1.0.2,5,300",
        STAMP + "10.0.0.1   10.1.0.2   5",
        STAMP + "10.0.0.1   10.1.0.2",
        "{ts '2026-01-15 08:30'} 10.0.0.1   10.1.0.2   5   300",
        " " + STAMP + "10.0.0.1   10.1.0.2   5   300",
        STAMP + "10.0.0.1\x80 10.1.0.2   5   300",
        STAMP + "10.0.0.1 \xff"
                "10.1.0.2   5   300",
        STAMP + std::string("10.0.0.1\0 10.1.0.2   5   300", 29),
        "Source           Destination              Packets               Bytes",
        "Accounting data age is 3\xa7\xe9",
        std::string(5000, 'x'),
        "{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{{",
    };
    for (int i = 0; i < 200; ++i) {
        const int k = 300 + i;
        journal += goodLine(k) + "\r\n";
        written.addQueuedLine(goodLine(k));
        if (i % 10 == 0) {
            journal += crafted[static_cast<std::size_t>(i / 10) % crafted.size()] + "\r\n";
            // And a line of random bytes, with neither CR nor LF in it.
            std::string noise;
            for (int n = 0; n < 80; ++n) {
                char c = static_cast<char>(random() % 256);
                noise += (c == '\r' || c == '\n') ? '?' : c;
            }
            journal += noise + "\r\n";
        }
    }
    writeFile(s.run.file("SQLRouterList7.txt"), journal);

    s.start();
    ASSERT_TRUE(s.waitForAllLoaded(60s, written)) << s.run.process().output();
    ASSERT_TRUE(s.finishLoading(30s, written)) << s.run.process().output();
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();

    const InvariantFigures f = s.check(written);
    s.report("torn and garbage spool lines", f);
    expectInvariant(f, 0);
    EXPECT_EQ(countRows(s.db, "OSKA_TRAFFIC", "packets = 6"), 0) << "the torn line was loaded";
    EXPECT_EQ(readFile(s.run.file("SQLRouterRejected.txt")), torn + "\r\n");
    EXPECT_TRUE(s.run.spoolFiles().empty()) << s.run.spoolFiles().front();
}

// A trigger that refuses some rows with an exception of its own (SQLSTATE P0001), among good
// lines in the shared spool file: each refused row is set aside after at most two tries while the
// database answers, and every other row loads once.
TEST(ReliabilityLoad, RowsATriggerRefusesAreSetAsideAndTheRestLoads) {
    constexpr int GOOD = 3000;
    ReliabilityScenario s(smallTables(), 2);
    struct Trigger {
        std::string db;
        ~Trigger() {
            runSql(db,
                   std::vector<std::string>{"DROP TRIGGER IF EXISTS refuse_some ON oska_traffic",
                                            "DROP FUNCTION IF EXISTS refuse_some()"});
        }
    } trigger{s.db};
    // Refuses the lines' packet counts that end in 777 (100777, 101777, 102777).
    runSql(s.db, std::vector<std::string>{
                     "CREATE FUNCTION refuse_some() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                     "IF NEW.packets > 100000 AND NEW.packets % 1000 = 777 THEN "
                     "RAISE EXCEPTION 'refused %', NEW.packets; END IF; RETURN NEW; END $$",
                     "CREATE TRIGGER refuse_some BEFORE INSERT ON oska_traffic FOR EACH ROW "
                     "EXECUTE FUNCTION refuse_some()"});
    TrafficInvariant accepted;
    std::vector<std::string> refused;
    std::string spool;
    for (int i = 0; i < GOOD; ++i) {
        spool += goodLine(i) + "\r\n";
        if (i % 1000 == 777)
            refused.push_back(goodLine(i));
        else
            accepted.addQueuedLine(goodLine(i));
    }
    writeFile(s.run.file("SQLRouterList.txt"), spool);

    s.start();
    ASSERT_TRUE(s.waitForAllLoaded(120s, accepted)) << s.run.process().output();
    ASSERT_TRUE(s.finishLoading(30s, accepted)) << s.run.process().output();
    ASSERT_TRUE(s.stopProgram()) << s.run.process().output();

    const InvariantFigures f = s.check(accepted);
    s.report("rows a trigger refuses", f, "refused rows=" + std::to_string(refused.size()));
    EXPECT_EQ(f.lost, 0u) << f;
    EXPECT_EQ(f.doubled, 0u) << f;
    EXPECT_EQ(f.unexpected, 0u) << f;
    EXPECT_EQ(f.misnamed, 0u) << f;
    std::string expectedRejected;
    for (const std::string& line : refused)
        expectedRejected += line + "\r\n";
    EXPECT_EQ(readFile(s.run.file("SQLRouterRejected.txt")), expectedRejected);
    const std::string log = s.run.logText();
    for (const std::string& line : refused) {
        EXPECT_EQ(countOccurrences(log, "Rejected line moved to SQLRouterRejected.txt: " + line),
                  1u)
            << line;
        std::istringstream words(line.substr(STAMP.size()));
        std::string source, destination, packets;
        words >> source >> destination >> packets;
        const std::string statement = "VALUES('" + source + "','" + destination + "'," + packets;
        EXPECT_LE(countOccurrences(log, statement), 2u) << line;
    }
    EXPECT_TRUE(s.run.spoolFiles().empty()) << s.run.spoolFiles().front();
}

} // namespace
