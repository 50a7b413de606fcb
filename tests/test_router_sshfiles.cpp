// The files an SSH poll reads (Tolvar's own known_hosts, the user's ~/.ssh/known_hosts, the key
// file) are handled as every file of ours: a FIFO never holds the poll, our own file is never
// read through a link nor trusted when others may write it, a huge file or line is read no
// further than its bound; and the router's standard error is drained, never kept.

#include "platform/EventPump.h"
#include "router/RouterPoll.h"
#include "router/StoredScript.h"
#include "tests/support/CoreApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestPollHost.h"
#include "tools/simulator/RouterSimulator.h"
#include "tools/simulator/SshListener.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QMessageAuthenticationCode>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::TempDir;
using testsupport::TestPollHost;

namespace {

// Joins lines into one text, each ended by a newline, for the messages of failed checks.
std::string allOf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// Counts the lines that hold `text` anywhere in them, not its occurrences: a line that holds it
// twice counts once.
std::size_t mentioning(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(text) != std::string::npos;
    }));
}

// Gives an empty text for a file that can't be opened, and follows a symbolic link to the file
// behind it.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The mode is set by a separate chmod because the umask would take
// bits such as 0666's write bits from a newly created file; the temporary stream is closed by
// then, so the text is already out.
void writeFile(const std::string& path, const std::string& text, mode_t mode = 0600) {
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
}

// A file of `bytes` zero bytes that takes no room: one line without end.
void sparseFile(const std::string& path, off_t bytes, const std::string& head = {}) {
    // The head goes in first: truncate then extends the file past it with a hole that reads as
    // zeros. The default mode 0600 stays, so that only the length of the file can be held against
    // it.
    writeFile(path, head);
    ASSERT_EQ(::truncate(path.c_str(), bytes), 0);
}

// Opens the other end of a FIFO, again and again, once `patience` has passed, so that a reader
// blocked in its open goes on: a test that needed it has found an open that blocks.
class FifoRescue {
public:
    // The thread starts here and sleeps through `patience`, so the FIFO should exist and the call
    // under test should follow at once.
    FifoRescue(std::string path, std::chrono::seconds patience)
        : m_thread([this, path = std::move(path), patience] { run(path, patience); }) {}
    // Joins the thread also when a failed ASSERT leaves the test early; destroying a std::thread
    // that is still joinable would end the process.
    ~FifoRescue() { stop(); }
    FifoRescue(const FifoRescue&) = delete;
    FifoRescue& operator=(const FifoRescue&) = delete;

    // True when something blocked on the FIFO.
    bool stop() {
        {
            // Set under the mutex so that the thread can't miss the wake-up between testing m_done
            // and going to sleep. The lock is let go before the join, as run() must take it again
            // to return.
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        // A second call finds nothing to join and gives the same answer, so the destructor may
        // follow an explicit stop().
        if (m_thread.joinable())
            m_thread.join();
        return m_rescued;
    }

private:
    void run(const std::string& path, std::chrono::seconds patience) {
        // Held for the whole run except inside the waits, which release it and so let stop() in.
        std::unique_lock lock(m_mutex);
        // When stop() comes within `patience` this returns at once, with m_rescued still false: a
        // test that passes doesn't sit out the ten seconds.
        if (m_wake.wait_for(lock, patience, [this] { return m_done; }))
            return;
        // Goes on every 50 ms until stop(), since the code under test may open the FIFO more than
        // once.
        while (!m_wake.wait_for(lock, 50ms, [this] { return m_done; })) {
            // A reader waits: the write end opens at once.
            if (const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
                // A non-blocking open for writing fails with ENXIO while nobody has the FIFO open
                // for reading, so success proves a reader. The read end opened below is closed
                // before the next turn and can't be mistaken for one.
                m_rescued = true;
                ::close(fd);
            }
            // A writer waits: a read end lets it go on (it is then told EPIPE).
            if (const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Guarded by m_mutex; it goes from false to true once and is never reset, so an object serves
    // for one wait.
    bool m_done = false;
    std::atomic<bool> m_rescued{false};
    // Declared last because members are built in this order: the thread uses the mutex, the
    // condition and the flags as soon as it starts.
    std::thread m_thread;
};

// The script over SSH starts at the user prompt: SSH did the line login.
std::string sshScript(const sim::SimulatorOptions& o) {
    // Each script line holds what to send, a semicolon and the prompt to wait for. For a host
    // named r1 the first is \r;r1> and, after the enable password, every prompt is r1#. The
    // doubled backslash puts the two characters \r in the script, not a carriage return.
    const std::string privileged = o.hostName + "#";
    std::string script = "\\r;" + o.hostName + ">\r\n";
    script += "en\\r;Password:\r\n";
    script += o.enablePassword + "\\r;" + privileged + "\r\n";
    script += "terminal length 0\\r;" + privileged + "\r\n";
    script += "clear ip accounting\\r;" + privileged + "\r\n";
    script += "show ip accounting checkpoint\\r;" + privileged + "\r\n";
    return storedFormOf(script);
}

// Counts the journalled lines that queuedRowText recognises as table rows; other lines, such as
// prompts, give no value and are left out.
std::size_t rowsIn(const std::vector<std::string>& lines) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
        return queuedRowText(l, nullptr).has_value();
    }));
}

// Puts an SSH listener in front of the simulated router and polls it through a TestPollHost. The
// paths in `login` lie in a temporary directory, so the known_hosts files of whoever runs the
// tests play no part.
class SshFiles : public testing::Test {
protected:
    void SetUp() override {
        // A writer let go by FifoRescue meets a closed pipe.
        std::signal(SIGPIPE, SIG_IGN);
        ::unsetenv("SSH_AUTH_SOCK");
        platform::clearQuitRequest();
        std::string error;
        // A fatal failure here keeps the test body from running. The listener must be started
        // before its port goes into the router address below.
        ASSERT_TRUE(simulator.start(&error)) << error;
        ASSERT_TRUE(listener.start(&error)) << error;
        login.user = "admin";
        login.password = "secret";
        // Only the paths are set; neither file exists yet. A test makes the one it needs.
        login.knownHostsFile = dir.file("known_hosts");
        login.userKnownHostsFile = dir.file("user_known_hosts");
        setLogin();
        host.poll.loadRules(sshScript(options));
        host.poll.setClearCommand("clear ip accounting");
        host.poll.setRouterAddress("ssh://127.0.0.1:" + std::to_string(listener.port()));
    }

    // Hands `login` to the poll's channel; a test that changes a path calls this again before it
    // polls.
    void setLogin() { host.poll.channel().setSshLogin(login); }

    // Empties the journal first, so `lines` holds this poll's lines alone. The sent logs are left
    // to add up, which lets a test poll twice and check that a message came once.
    bool poll(std::vector<std::string>* lines = nullptr) {
        host.journalled.clear();
        const bool reached = host.poll.askRouter();
        if (lines)
            *lines = host.journalledText();
        return reached;
    }

    std::string router() const { return "127.0.0.1:" + std::to_string(listener.port()); }
    // The router's key as a line of a known_hosts file.
    std::string keyLine() const {
        // The bracketed host with its port is how known_hosts names a server that isn't on port
        // 22.
        return "[127.0.0.1]:" + std::to_string(listener.port()) + " " + listener.hostKeyLine();
    }
    std::string logs() const { return allOf(host.sentLogs) + allOf(host.logLines); }

    // The application object comes before the host, and the options before the simulator and the
    // listener built from them: members are initialised in this order.
    QCoreApplication& app = testsupport::coreApp();
    TempDir dir;
    sim::SimulatorOptions options;
    sim::RouterSimulator simulator{options};
    sim::SshListener listener{simulator};
    SshLogin login;
    TestPollHost host;
};

TEST_F(SshFiles, FifoAsAnyOfTheFilesNeverHoldsThePoll) {
    struct Case {
        const char* name;
        // A pointer to member, so that one loop can put the FIFO in the place of any of the three
        // files.
        std::string SshLogin::*file;
        bool reached;
        std::string logged; // after the router's name
    } cases[] = {
        {"own known_hosts", &SshLogin::knownHostsFile, false,
         " :SSH host key not checked: " + login.knownHostsFile + " is not a regular file"},
        {"user's known_hosts", &SshLogin::userKnownHostsFile, true,
         " :SSH " + login.userKnownHostsFile + " is not a regular file; not used for host keys"},
        {"key file", &SshLogin::keyFile, false,
         " :SSH login as admin failed: key file: " + dir.file("id_ed25519") +
             " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty login, so no path set for one case is carried into the next.
        login = {};
        login.user = "admin";
        login.password = c.file == &SshLogin::keyFile ? "" : "secret";
        login.knownHostsFile = dir.file("known_hosts");
        login.userKnownHostsFile = dir.file("user_known_hosts");
        if (c.file == &SshLogin::keyFile)
            login.keyFile = dir.file("id_ed25519");
        const std::string fifo = login.*c.file;
        // The poll that succeeds in the second case stores the router's key in our file; without
        // this the next case would start with a known router.
        std::remove(login.knownHostsFile.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        setLogin();
        host.sentLogs.clear();
        // Should the poll block, it is let go after ten seconds and the test fails instead of
        // hanging.
        FifoRescue rescue(fifo, 10s);
        EXPECT_EQ(poll(), c.reached) << logs();
        EXPECT_FALSE(rescue.stop()) << "the poll blocked on the FIFO";
        // With the next check this shows that the one line naming the FIFO is the expected one: no
        // second message about the same file.
        EXPECT_EQ(mentioning(host.sentLogs, fifo), 1u) << logs();
        EXPECT_EQ(mentioning(host.sentLogs, router() + c.logged), 1u) << logs();
        struct stat st {};
        // lstat looks at the entry without opening it, and would show a regular file put in the
        // FIFO's place.
        ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left alone";
        std::remove(fifo.c_str());
    }
}

TEST_F(SshFiles, OurKnownHostsIsNotReadThroughALinkNorTrustedWhenOthersMayWriteIt) {
    const std::string elsewhere = dir.file("elsewhere");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;
    } cases[] = {
        {"a link to a file that holds the router's key",
         [&] {
             writeFile(elsewhere, keyLine() + "\n");
             // The file behind the link holds the right key, so a refusal can come only from the
             // link, not from an unknown key.
             ASSERT_EQ(::symlink(elsewhere.c_str(), login.knownHostsFile.c_str()), 0);
         },
         login.knownHostsFile + " is a symbolic link"},
        {"holding the router's key, writable by all",
         [&] { writeFile(login.knownHostsFile, keyLine() + "\n", 0666); },
         login.knownHostsFile + " may be written by other users"},
        {"holding the router's key, writable by its group",
         [&] { writeFile(login.knownHostsFile, keyLine() + "\n", 0620); },
         login.knownHostsFile + " may be written by other users"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link itself, not its target; symlink() would fail on a name left over from
        // before.
        std::remove(login.knownHostsFile.c_str());
        std::remove(elsewhere.c_str());
        c.make();
        // Read through the link in the first case, so a key added to the file behind it would be
        // noticed too.
        const std::string before = fileText(login.knownHostsFile);
        host.sentLogs.clear();
        // The listener's count runs on over the cases, so it is compared with its value before the
        // poll.
        const int shells = listener.shells();
        EXPECT_FALSE(poll()) << logs();
        EXPECT_EQ(listener.shells(), shells) << "no login was made";
        ASSERT_EQ(host.sentLogs.size(), 1u) << logs();
        // rfind with position 0 matches only at the start of the line; what follows the reason is
        // left open.
        EXPECT_EQ(host.sentLogs[0].rfind(router() + " :SSH host key not checked: " + c.why, 0), 0u)
            << logs();
        EXPECT_EQ(fileText(login.knownHostsFile), before) << "nothing was stored";
    }

    // A key the user's own file vouches for is taken all the same; the line about our file
    // comes once while it lasts.
    writeFile(login.userKnownHostsFile, keyLine() + "\n", 0644);
    // Our file is still the group-writable one of the last case, so the user's file alone vouches
    // for the key here.
    host.sentLogs.clear();
    EXPECT_TRUE(poll()) << logs();
    EXPECT_TRUE(poll()) << logs();
    ASSERT_EQ(host.sentLogs.size(), 1u) << logs();
    EXPECT_EQ(host.sentLogs[0], router() + " :SSH " + login.knownHostsFile +
                                    " may be written by other users; not used for host keys");
}

// The user's file is held to a looser rule than ours: group write is accepted at 0664, while ours
// is refused at 0620. A refused file doesn't fail the poll; the key counts as new and goes into
// our file.
TEST_F(SshFiles, UsersKnownHostsIsUsedOnlyWhenNoOtherUserMayWriteIt) {
    struct Case {
        const char* name;
        mode_t mode;
        bool used;
    } cases[] = {
        {"0644", 0644, true},
        {"0664: its group may write it", 0664, true},
        {"0666: anyone may write it", 0666, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(login.knownHostsFile.c_str());
        writeFile(login.userKnownHostsFile, keyLine() + "\n", c.mode);
        host.sentLogs.clear();
        EXPECT_TRUE(poll()) << logs();
        // The second poll finds the key in our file if the first stored it, so neither message may
        // come again.
        EXPECT_TRUE(poll()) << logs();
        const std::string note = router() + " :SSH " + login.userKnownHostsFile +
                                 " may be written by any user; not used for host keys";
        EXPECT_EQ(mentioning(host.sentLogs, note), c.used ? 0u : 1u) << logs();
        EXPECT_EQ(mentioning(host.sentLogs, "seen for the first time, stored in"), c.used ? 0u : 1u)
            << logs();
    }
}

TEST_F(SshFiles, UsersKnownHostsIsMatchedAsSshWritesIt) {
    // Hashed host names (HashKnownHosts), tabs between the fields, patterns.
    const std::string name = "[127.0.0.1]:" + std::to_string(listener.port());
    const QByteArray salt = QByteArray::fromHex("0123456789abcdef0123456789abcdef01234567");
    // OpenSSH's form is |1|salt|hash, both in base64, the hash being an HMAC-SHA1 of the host name
    // keyed with the salt. The name hashed includes the brackets and the port.
    const QByteArray hash = QMessageAuthenticationCode::hash(QByteArray::fromStdString(name), salt,
                                                             QCryptographicHash::Sha1);
    const std::string hashed = "|1|" + salt.toBase64().toStdString() + "|" +
                               hash.toBase64().toStdString() + " " + listener.hostKeyLine();
    std::string tabbed = keyLine();
    // The first space is the one that ends the host field, as the name has none in it.
    tabbed[tabbed.find(' ')] = '\t';
    const std::string pattern =
        "[127.0.0.?]:" + std::to_string(listener.port()) + " " + listener.hostKeyLine();
    for (const std::string& line : {hashed, tabbed, pattern}) {
        SCOPED_TRACE(line);
        std::remove(login.knownHostsFile.c_str());
        // The comment and the empty line before the key must be passed over, not end the reading.
        writeFile(login.userKnownHostsFile, "# ssh's own\n\n" + line + "\n", 0644);
        host.sentLogs.clear();
        EXPECT_TRUE(poll()) << logs();
        // A form that wasn't matched would leave a line about the key being stored in our file.
        EXPECT_TRUE(host.sentLogs.empty()) << "known, so not stored: " << logs();
    }
}

TEST_F(SshFiles, HugeFilesAndLinesAreReadNoFurtherThanTheirBound) {
    const std::string target = dir.file("huge");
    const std::string longLine = " has a line longer than 64 KiB";
    const std::string readOn = "; read no further, the keys before that are used";
    struct Case {
        const char* name;
        // Makes the file in `path`: the user's (a file of its own each time, so that each note is
        // new) or ours.
        std::function<void(const std::string& path)> make;
        bool ours;
        std::string why; // after the file's path
        bool stored;     // the key, as seen for the first time
    } cases[] = {
        // A link is followed for the user's file: to a line without end (256 MiB of zeros).
        {"user's file: a link to one endless line",
         [&](const std::string& path) {
             sparseFile(target, off_t(256) << 20);
             ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
         },
         false, longLine + readOn, true},
        {"user's file: the key, then a line without end",
         [&](const std::string& path) { sparseFile(path, off_t(256) << 20, keyLine() + "\n"); },
         false, longLine + readOn, false},
        {"user's file: 5 MiB of short lines, the key last",
         [&](const std::string& path) {
             // Lines of 17 bytes, far below the line bound, fill 5 MiB, so the 4 MiB bound on the
             // file is what stops the reading. The key lies beyond it and is taken as new.
             std::string text;
             while (text.size() < (std::size_t(5) << 20))
                 text += "# a comment line\n";
             writeFile(path, text + keyLine() + "\n", 0644);
         },
         false, " is longer than 4 MiB" + readOn, true},
        {"own file: the key, then a line without end",
         [&](const std::string& path) { sparseFile(path, off_t(256) << 20, keyLine() + "\n"); },
         true, longLine, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(target.c_str());
        std::remove(login.knownHostsFile.c_str());
        login.userKnownHostsFile = dir.file("user_known_hosts_" + std::to_string(++n));
        setLogin();
        const std::string path = c.ours ? login.knownHostsFile : login.userKnownHostsFile;
        c.make(path);
        host.sentLogs.clear();
        // An overlong line in our own file fails the poll even though the key comes before it; the
        // user's file only loses what lies past the bound.
        EXPECT_EQ(poll(), !c.ours) << logs();
        const std::string logged =
            router() + (c.ours ? " :SSH host key not checked: " : " :SSH ") + path + c.why;
        EXPECT_EQ(mentioning(host.sentLogs, logged), 1u) << logged << "\n" << logs();
        EXPECT_EQ(mentioning(host.sentLogs, "seen for the first time, stored in"),
                  c.stored ? 1u : 0u)
            << logs();
    }
}

TEST_F(SshFiles, StandardErrorWithoutEndIsDrainedAndSaidOnce) {
    sim::SshListenerOptions noisy;
    noisy.endlessStandardError = true;
    listener.setOptions(noisy);
    // The second round has the same endless output and must work as well, but without the message
    // about it.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        host.sentLogs.clear();
        const std::size_t printed = simulator.printedCount();
        std::vector<std::string> lines;
        ASSERT_TRUE(poll(&lines)) << logs();
        // Fatal, because back() below needs at least one printed table.
        ASSERT_EQ(simulator.printedCount(), printed + 1) << logs();
        EXPECT_TRUE(simulator.printed().back().complete);
        // The full number of rows shows that the flood on standard error neither displaced table
        // rows nor was counted as any.
        EXPECT_EQ(rowsIn(lines), options.rowsPerCheckpoint) << allOf(lines);
        EXPECT_EQ(mentioning(host.sentLogs, router() + " :SSH the router sent "),
                  round == 0 ? 1u : 0u)
            << logs();
    }
}

} // namespace
