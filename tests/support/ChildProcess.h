#pragma once
// A program of ours run as a child process with its own environment, its output collected.

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    ChildProcess(std::string program, std::vector<std::string> args,
                 std::map<std::string, std::string> env);
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads the child's stdout and stderr until `text` appears or the time runs out.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    const std::string& output() const { return m_output; }
    void signal(int sig);
    // The exit status (as from waitpid), or -1 when it did not end in time.
    int wait(std::chrono::milliseconds limit);

private:
    void drain(int timeoutMs);

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_output;
    bool m_reaped = false;
};

} // namespace testsupport
