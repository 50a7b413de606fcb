#pragma once
// An X server of the test's own (Xvfb) for what only a real display shows: a window that the
// program runs, a modal message box. It takes the first display number nobody holds.

#include "tests/support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

class VirtualDisplay {
public:
    VirtualDisplay() {
        using namespace std::chrono_literals;
        for (int n = 200 + ::getpid() % 700, tries = 0; tries < 50 && !started(); ++n, ++tries) {
            const std::string display = ":" + std::to_string(n);
            if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
                continue;
            auto server = std::make_unique<ChildProcess>(
                "/usr/bin/Xvfb", std::vector<std::string>{display, "-nolisten", "tcp", "-noreset"},
                std::map<std::string, std::string>{});
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            // Taken meanwhile by another server: it ends at once, and the next number is tried.
            bool ended = false;
            for (int i = 0; i < 200 && !ended && !std::filesystem::exists(socket); ++i)
                ended = server->wait(50ms) != -1;
            m_output = server->output();
            if (!ended && std::filesystem::exists(socket)) {
                m_display = display;
                m_server = std::move(server);
            }
        }
    }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    bool started() const { return m_server != nullptr; }
    // ":N", for DISPLAY.
    const std::string& name() const { return m_display; }
    // What the last server tried said, for a test that could not start one.
    const std::string& output() const { return m_output; }

private:
    std::string m_display;
    std::string m_output;
    std::unique_ptr<ChildProcess> m_server;
};

} // namespace testsupport
