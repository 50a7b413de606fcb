#pragma once
// A TCP stream socket whose calls block until done, each within a time limit, for one-shot
// exchanges on the user-interface thread (the Properties dialog's router test).

#include "platform/UniqueFd.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class BlockingSocket {
public:
    BlockingSocket() = default;
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;

    // Resolves `host` (an address or a name) and connects to the first of its addresses that
    // accepts, all within `timeout`. False when none did.
    bool connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout);
    bool isConnected() const { return static_cast<bool>(m_fd); }

    // Sends all of `data`; false on an error, a closed peer or when `timeout` ran out first.
    bool sendAll(std::string_view data, std::chrono::milliseconds timeout);

    // One receive of at most `maxBytes`: what arrived first, or empty when the peer closed, on an
    // error, or when nothing came within `timeout`.
    std::string receiveOnce(std::size_t maxBytes, std::chrono::milliseconds timeout);

    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
};

} // namespace platform
