/*
 * Runs a program through fork and exec and gathers its output through one pipe, or two when stderr
 * is kept apart. The pipes are read only while a test sits in waitForOutput() or wait(), both of
 * which go through drain(). A descriptor of -1 means a pipe never opened or already closed, and
 * m_reaped tells the destructor that the pid is no longer this child's.
 */
#include "tests/support/ChildProcess.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {

void closeAll(std::initializer_list<int> fds) {
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

} // namespace

ChildProcess::ChildProcess(std::string program, std::vector<std::string> args,
                           std::map<std::string, std::string> env, ErrorOutput errors,
                           ProcessGroup group) {
    int out[2];
    int err[2] = {-1, -1};
    // Close-on-exec drops the pipe's own descriptors when a program is executed, while the dup2
    // copies on 1 and 2 lack the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (errors == ErrorOutput::Apart && ::pipe2(err, O_CLOEXEC) != 0) {
        closeAll({out[0], out[1]});
        throw std::runtime_error("pipe failed");
    }
    m_pid = ::fork();
    if (m_pid < 0) {
        closeAll({out[0], out[1], err[0], err[1]});
        throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
        if (group == ProcessGroup::Own)
            ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1] >= 0 ? err[1] : out[1], 2);
        // These are laid over the inherited environment: a variable of the same name is replaced,
        // the others are passed on.
        for (const auto& [k, v] : env)
            ::setenv(k.c_str(), v.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(program.data());
        for (auto& a : args)
            argv.push_back(a.data());
        // execv() needs the null at the end and returns only on failure, which wait() then reports
        // as exit code 127.
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    // The parent has to let go of the write ends, or its reads would never see the end of the
    // output.
    closeAll({out[1], err[1]});
    m_outFd = out[0];
    m_errFd = err[0];
}

ChildProcess::~ChildProcess() {
    if (!m_reaped && m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    closeAll({m_outFd, m_errFd});
}

bool ChildProcess::drain(int timeoutMs) {
    struct Stream {
        int* fd;
        std::string* text;
    };
    std::array<pollfd, 2> polled{};
    std::array<Stream, 2> streams{};
    nfds_t count = 0;
    // Open streams are packed to the front so that polled[i] and streams[i] belong together: with
    // stdout closed, stderr sits at index 0 and count is 1.
    for (const Stream s : {Stream{&m_outFd, &m_output}, Stream{&m_errFd, &m_errorOutput}}) {
        if (*s.fd >= 0) {
            polled[count] = {*s.fd, POLLIN, 0};
            streams[count++] = s;
        }
    }
    // With both pipes closed, count is 0 and poll() merely sleeps for the timeout, which keeps the
    // loop in wait() from spinning.
    if (::poll(polled.data(), count, timeoutMs) <= 0)
        return false;
    for (nfds_t i = 0; i < count; ++i) {
        if (polled[i].revents == 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(*streams[i].fd, buf, sizeof buf);
        if (n > 0) {
            streams[i].text->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            // Closed so that poll() does not keep reporting the end.
            ::close(*streams[i].fd);
            *streams[i].fd = -1;
        }
    }
    return true;
}

void ChildProcess::drainToEnd() {
    // The child is gone, so all it wrote is already in the pipes: read until they are empty.
    // Something it started may still hold them open (no end comes then) and keep writing,
    // hence the bound.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while ((m_outFd >= 0 || m_errFd >= 0) && std::chrono::steady_clock::now() < end && drain(0)) {
    }
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Both pipes are drained though only m_output is searched, so a child busy writing to
        // stderr does not block on a full pipe.
        drain(100);
    }
    return true;
}

void ChildProcess::signal(int sig) {
    ::kill(m_pid, sig);
}

int ChildProcess::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // Polled rather than waited for, because a child blocked on a full pipe would not exit
        // unless drain() ran in between.
        const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_reaped = true;
            drainToEnd();
            return status;
        }
        drain(50);
    }
    return -1;
}

} // namespace testsupport
