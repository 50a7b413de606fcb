#pragma once
// One accepted connection seen from the router's side: buffered output with the output faults
// (drop after N bytes, slow lines) and the keys the client typed, read ahead whenever the router
// waits to write so that a client blocked in its own send can never deadlock the two.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tools/simulator/TelnetInput.h"

namespace sim {

class SessionChannel {
public:
    struct Faults {
        long dropAfterBytes = -1;
        int slowOutputMillis = 0;
        bool dropAtMore = false;
        int byteIntervalMillis = 0;
        bool lfLineEnds = false; // every CR LF put goes out as LF alone
    };

    // Takes ownership of the non-blocking socket `fd`; `stopFd` becomes readable when the
    // simulator stops.
    SessionChannel(int fd, int stopFd, Faults faults);
    ~SessionChannel();
    SessionChannel(const SessionChannel&) = delete;
    SessionChannel& operator=(const SessionChannel&) = delete;

    // Queues output; false once nothing more can go out (dropped, peer gone, simulator stopped).
    bool put(std::string_view text);
    bool flush();
    // The next key typed (CR for Enter), waiting for it; none when the client has closed or the
    // simulator stops.
    std::optional<char> nextKey();
    // A typed key is waiting, so nextKey() returns at once.
    bool keyWaiting() const { return m_keyPos < m_keys.size(); }

    // Offset of the next byte put / number of bytes handed to the connection so far.
    uint64_t accepted() const { return m_accepted; }
    uint64_t delivered() const { return m_delivered; }
    bool dropped() const { return m_dropped; }
    bool open() const { return m_writable; }
    const Faults& faults() const { return m_faults; }
    // Sends what is queued and closes as a dropped connection does.
    void drop();

    // Sends what is queued, half-closes and waits briefly for the client to close: closing with
    // unread input would reset the connection and could destroy output the client has not read.
    void close();
    // Reads and discards until the client closes or the simulator stops.
    void discardInput();

private:
    // Waits until `events` are possible on the socket, taking in input meanwhile; false when the
    // simulator stops or the connection fails.
    bool waitFor(short events);
    void readInput();
    bool pause(int millis);

    int m_fd;
    int m_stopFd;
    Faults m_faults;
    std::string m_out;
    uint64_t m_accepted = 0;
    uint64_t m_delivered = 0;
    TelnetInput m_input;
    std::string m_keys;
    std::size_t m_keyPos = 0;
    bool m_writable = true;
    bool m_inputOpen = true;
    bool m_stopped = false;
    bool m_dropped = false;
};

} // namespace sim
