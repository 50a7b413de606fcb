#pragma once
// Turns the bytes a telnet client sends into keys: option negotiation and subnegotiation are
// dropped, and a line end (CR, CR LF, CR NUL, or a lone LF) becomes one CR, the Enter key.

#include <string>
#include <string_view>

namespace sim {

class TelnetInput {
public:
    // Appends the keys contained in `bytes` to `keys`; a sequence split between two calls is
    // carried over.
    void feed(std::string_view bytes, std::string& keys);

private:
    enum class State { Data, Command, Option, Subnegotiation, SubnegotiationCommand };
    State m_state = State::Data;
    bool m_afterCr = false;
};

} // namespace sim
