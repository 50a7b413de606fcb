// The log channel's echo on standard error (headless, the journal of a service): one line per
// list entry, with one time at its front.

#include "app/LogChannel.h"
#include "platform/Clock.h"
#include "tests/support/CoreApp.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

// Standard error goes to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(std::string path) : m_path(std::move(path)) {
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return testsupport::readFile(m_path);
    }

private:
    void restore() {
        if (m_saved < 0)
            return;
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

TEST(LogChannelEcho, EveryLineHasOneTime) {
    testsupport::coreApp();
    testsupport::TempDir dir;
    platform::ManualClock clock(1'800'000'000);
    platform::Clock::install(&clock);
    const std::string now = platform::formatLocalTime("%d.%m.%Y %H:%M:%S", clock.now());

    const struct {
        bool listOnly;
        std::string text;
        std::string echoed;
    } cases[] = {
        // List lines that carry their own time keep it alone.
        {true, "05.01.2027 00:43:08 Thread Started", "05.01.2027 00:43:08 Thread Started"},
        {true, "05.01.2027 00:43:08 Lines wait for the running loaders",
         "05.01.2027 00:43:08 Lines wait for the running loaders"},
        {true, "05.01.2027 00:43:08", "05.01.2027 00:43:08"},
        // Others get the time of the moment.
        {true, "Start", now + " Start"},
        {true, "10.0.0.1 :Error Connect Socket Port 23",
         now + " 10.0.0.1 :Error Connect Socket Port 23"},
        {true, "5.01.2027 00:43:08 x", now + " 5.01.2027 00:43:08 x"},
        {true, "05.01.2027 00:43:08x", now + " 05.01.2027 00:43:08x"},
        {true, "05.01.2027 00.43.08 x", now + " 05.01.2027 00.43.08 x"},
        // A record has its time from the channel, once; a text that begins with a time keeps it
        // after the record's own, as in the log file.
        {false, "Start Exec splitDataFast", now + " Start Exec splitDataFast"},
        {false, "05.01.2027 00:43:08 x", now + " 05.01.2027 00:43:08 x"},
    };
    std::string expected;
    {
        StderrCapture capture(dir.file("stderr"));
        LogChannel log(dir.file("tolvar.log"));
        log.setEchoToStderr(true);
        for (const auto& c : cases) {
            if (c.listOnly)
                log.addLine(c.text);
            else
                log.send(c.text);
            expected += c.echoed + '\n';
        }
        EXPECT_EQ(capture.text(), expected);
    }
    platform::Clock::install(nullptr);
}

} // namespace
