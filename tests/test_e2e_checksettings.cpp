// The real program as an operator checks a store edited by hand: `tolvar --check-settings`
// prints the store in use and the values the Properties dialog would refuse, with its exit
// status; `--help` names the store in use; and a start with such values writes one line for each
// into the log file.

#include "tests/support/ChildProcess.h"
#include "tests/support/Files.h"
#include "tests/support/Ports.h"
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

using namespace std::chrono_literals;
using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// The exit code of a child that ended by itself. A status of -1 or a death by signal gives -1,
// which matches none of the codes expected here (0, 1 and 2), so such a run fails its check.
int exitCodeOf(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The complete line for RouterAskTime=3m. The same text is looked for on standard output and in
// the log file, so both must word it alike.
const std::string ASK_3M =
    "Global/RouterAskTime=3m in the settings store is not what the Properties dialog takes (a "
    "whole number from 10 to 3600): Tolvar uses 3";
const std::string DNS_2 = "Global/IPresolveDNS=2 in the settings store is not what the Properties "
                          "dialog takes (0 or 1): Tolvar uses 2, which counts as 0";

// Runs the built program with its configuration and state folders inside a temporary one. Google
// Test makes a new fixture for each test, so no store passes from one test to the next, and the
// user's own settings stay out of it.
class CheckSettings : public ::testing::Test {
protected:
    // Ends in a slash: callers append the file name directly.
    std::string config() const { return m_dir.file("config") + "/tolvar/"; }
    // Only named here, never created by the fixture, so that a test can tell whether the program
    // made it.
    std::string state() const { return m_dir.file("state"); }

    // Can be called repeatedly for several stores, since existing folders are no error. The modes
    // are set explicitly so that they don't depend on the umask of whoever runs the tests.
    void writeStore(const std::string& name, const std::string& text) const {
        fs::create_directories(config());
        ::chmod(m_dir.file("config").c_str(), 0700);
        ::chmod(config().c_str(), 0700);
        writeFile(config() + name, text);
        ::chmod((config() + name).c_str(), 0600);
    }

    std::map<std::string, std::string> env() const {
        std::map<std::string, std::string> e{{"QT_QPA_PLATFORM", "offscreen"},
                                             {"XDG_CONFIG_HOME", m_dir.file("config")},
                                             {"XDG_STATE_HOME", state()}};
        // Handed on only when set, so that a run configured with its own ODBC files keeps them; an
        // unset one is left out rather than passed as empty.
        for (const char* name : {"ODBCSYSINI", "ODBCINI"})
            if (const char* v = std::getenv(name))
                e[name] = v;
        return e;
    }

    // The two streams are kept apart so that a test can demand that one of them is empty.
    struct Run {
        int exitCode;
        std::string out;
        std::string err;
    };
    Run run(const std::vector<std::string>& args) const {
        ChildProcess child(TOLVAR_EXECUTABLE, args, env(), ChildProcess::ErrorOutput::Apart);
        // The wait comes first: the outputs are read once the child has ended or the 30 s are
        // over.
        const int code = exitCodeOf(child.wait(30s));
        return {code, child.output(), child.errorOutput()};
    }

    TempDir m_dir;
};

TEST_F(CheckSettings, PrintsTheStoreAndItsWarningsWithTheirExitStatus) {
    const struct {
        const char* what;
        std::string store; // tolvar.ini; empty: none
        std::vector<std::string> args;
        int exitCode;
        // CONFIG/ stands for the fixture's folder, which is known only at run time. An entry is
        // searched for as a substring, so it may stop before the end of the printed line.
        std::vector<std::string> lines; // on standard output, in this order, each whole
    } cases[] = {
        {"no store", "", {"--check-settings"}, 0, {"Settings store: CONFIG/tolvar.ini (not there"}},
        {"a store the dialog wrote",
         "[Global]\nRouterAskTime=180\nIPresolveDNS=1\n",
         {"--check-settings"},
         0,
         {"Settings store: CONFIG/tolvar.ini", "No values the Properties dialog would refuse"}},
        {"a unit after the interval",
         "[Global]\nRouterAskTime=3m\n",
         {"--check-settings"},
         1,
         {"Settings store: CONFIG/tolvar.ini", ASK_3M,
          "1 value the Properties dialog would refuse"}},
        {"two of them",
         "[Global]\nIPresolveDNS=2\nRouterAskTime=3m\n",
         {"--check-settings"},
         1,
         {"Settings store: CONFIG/tolvar.ini", ASK_3M, DNS_2,
          "2 values the Properties dialog would refuse"}},
        {"a named instance reads its own store",
         "[Global]\nRouterAskTime=3m\n",
         {"--instance", "gw1", "--check-settings"},
         1,
         {"Settings store: CONFIG/gw1.ini", "Global/RouterAskTime=5x in the settings store"}},
        {"a store that does not parse",
         "[Global\nRouterAskTime=180\n",
         {"--check-settings"},
         1,
         {"Settings store: CONFIG/tolvar.ini",
          "The settings store CONFIG/tolvar.ini does not parse"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both folders go before each case: a store left by the previous case would change the
        // result, and a state folder left behind would fail the check at the end of the loop.
        fs::remove_all(m_dir.file("config"));
        fs::remove_all(state());
        if (!c.store.empty())
            writeStore("tolvar.ini", c.store);
        // Present in every case with a refused value of its own. Were it read for the default
        // instance, the cases that expect exit status 0 would get 1; in the gw1 case, 5x instead
        // of 3m tells which store was read.
        writeStore("gw1.ini", "[Global]\nRouterAskTime=5x\n");
        if (c.store.empty())
            fs::remove(config() + "tolvar.ini");
        const Run r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        // Where the next search begins. It moves past each match, which enforces the order: ASK_3M
        // must precede DNS_2 although that store lists IPresolveDNS first.
        std::size_t at = 0;
        for (std::string line : c.lines) {
            // The loop takes each line by copy because it is changed here. 7 is the length of
            // "CONFIG/", slash included, and config() brings its own slash.
            if (const auto p = line.find("CONFIG/"); p != std::string::npos)
                line.replace(p, 7, config());
            const std::size_t found = r.out.find(line, at);
            EXPECT_NE(found, std::string::npos) << "no \"" << line << "\" in:\n" << r.out;
            // After a miss the position stays, so the remaining lines are still looked for from
            // the last match.
            if (found != std::string::npos)
                at = found + line.size();
        }
        // It starts nothing and makes nothing: no state folder, no log, no status.
        EXPECT_FALSE(fs::exists(state())) << r.out;
    }
}

// The link's target holds a value the dialog takes, so the failure comes from the link and not
// from the content.
TEST_F(CheckSettings, AStoreThatIsNoFileOfOursFails) {
    fs::create_directories(config());
    writeFile(m_dir.file("elsewhere.ini"), "[Global]\nRouterAskTime=180\n");
    fs::create_symlink(m_dir.file("elsewhere.ini"), config() + "tolvar.ini");
    const Run r = run({"--check-settings"});
    EXPECT_EQ(r.exitCode, 1) << r.out;
    EXPECT_NE(r.out.find("The settings store " + config() + "tolvar.ini cannot be read"),
              std::string::npos)
        << r.out;
}

// Exit status 2 sets a wrong command line apart from 1, a store with something to report. The
// usage goes to standard error and standard output stays empty.
TEST_F(CheckSettings, UsageErrors) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--check-settings", "--status"},
          {"--status", "--check-settings", "-i", "gw1"},
          {"--check-settings", "--bogus"},
          {"--check-settings", "--instance", "tolvar"},
          {"--check-settings", "--instance"}}) {
        const Run r = run(args);
        // The message uses args[1], so every list above needs at least two arguments.
        EXPECT_EQ(r.exitCode, 2) << args[1];
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: tolvar"), std::string::npos) << r.err;
    }
}

TEST_F(CheckSettings, HelpNamesTheStoreInUseAndTheReadme) {
    writeStore("gw1.ini", "[Global]\n");
    // An installed layout: the README where the install puts it.
    TempDir prefix;
    fs::create_directories(prefix.file("bin"));
    fs::create_directories(prefix.file("share/tolvar"));
    fs::create_directories(prefix.file("share/doc/tolvar"));
    // The program runs from this copy, and the README path expected below lies under the same
    // prefix, not beside the build's own executable.
    fs::copy_file(TOLVAR_EXECUTABLE, prefix.file("bin/tolvar"));
    writeFile(prefix.file("share/doc/tolvar/README.md"), "# Tolvar\n");
    const struct {
        std::vector<std::string> args;
        // Only gw1.ini was written, so the default store is reported as not there yet. The second
        // line ends in a newline right after the path: an existing store gets no remark.
        std::string line;
    } cases[] = {
        {{"--help"},
         "Settings store: " + config() +
             "tolvar.ini (not there yet: every setting has its default)"},
        {{"-i", "gw1", "-h"}, "Settings store: " + config() + "gw1.ini\n"},
    };
    for (const auto& c : cases) {
        ChildProcess child(prefix.file("bin/tolvar"), c.args, env(),
                           ChildProcess::ErrorOutput::Apart);
        EXPECT_EQ(exitCodeOf(child.wait(30s)), 0);
        const std::string& out = child.output();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_NE(out.find("--check-settings"), std::string::npos) << out;
        EXPECT_NE(out.find("More in the manual page tolvar(1) and in the README: " +
                           prefix.file("share/doc/tolvar/README.md") + "\n"),
                  std::string::npos)
            << out;
    }
}

// At start each such value gets one line in the log file (and so on standard error headless),
// and the value is used as read.
TEST_F(CheckSettings, AStartLogsEachWarningOnceInTheLogFile) {
    // The program is copied into a folder of its own because the log is read from beside the
    // executable.
    TempDir program;
    const std::string exe = program.file("tolvar");
    fs::copy_file(TOLVAR_EXECUTABLE, exe);
    // The closed port makes the first poll fail to connect, and that error is what the test waits
    // for. Both refused values stand in the one store.
    writeStore("tolvar.ini",
               "[Database]\nConnectString=Driver=SQLite3;Database=" + program.file("none.db") +
                   ";\n[Global]\nIProuter=127.0.0.1:" + std::to_string(closedPort()) +
                   "\nRouterAskTime=3m\nIPresolveDNS=2\n");
    ChildProcess child(exe, {"--headless"}, env());
    // The connect error shows that the start has got as far as polling; only then is the program
    // told to stop.
    ASSERT_TRUE(child.waitForOutput(":Error Connect Socket Port", 30s)) << child.output();
    child.signal(SIGTERM);
    EXPECT_EQ(exitCodeOf(child.wait(30s)), 0) << child.output();
    const std::string log = readFile(program.file("tolvar.log"));
    for (const std::string& line : {ASK_3M, DNS_2}) {
        // With the line end included, "uses 3" cannot match a longer number such as 30.
        const std::size_t at = log.find(line + "\r\n");
        // Must end the test on a miss: npos + 1 wraps to 0, and the search for a second copy would
        // start from the top.
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "twice:\n" << log;
        EXPECT_NE(child.output().find(line), std::string::npos) << child.output();
    }
}

} // namespace
