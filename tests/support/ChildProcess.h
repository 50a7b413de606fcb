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
    enum class ErrorOutput {
        Merged, // stderr goes into output()
        Apart,  // stderr goes into errorOutput()
    };

    enum class ProcessGroup {
        Shared, // the test's
        // One of its own: a child the test stops (SIGSTOP) is then never continued with a
        // SIGHUP by the kernel, as a stopped member of the test's group is once that group loses
        // its last link to a parent outside it (the shell that started the test suite ending).
        Own,
    };

    ChildProcess(std::string program, std::vector<std::string> args,
                 std::map<std::string, std::string> env, ErrorOutput errors = ErrorOutput::Merged,
                 ProcessGroup group = ProcessGroup::Shared);
    ~ChildProcess(); // kills a child still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Reads the child's output until `text` appears in output() or the time runs out.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit);
    const std::string& output() const { return m_output; }
    // Empty unless the child was started with ErrorOutput::Apart.
    const std::string& errorOutput() const { return m_errorOutput; }
    void signal(int sig);
    // The exit status (as from waitpid), or -1 when it did not end in time. Once the child has
    // ended, output() and errorOutput() hold all it wrote.
    int wait(std::chrono::milliseconds limit);

private:
    // Reads what the pipes hold, waiting up to `timeoutMs` for some; false when nothing came.
    bool drain(int timeoutMs);
    void drainToEnd();

    pid_t m_pid = -1;
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_output;
    std::string m_errorOutput;
    bool m_reaped = false;
};

} // namespace testsupport
