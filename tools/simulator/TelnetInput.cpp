/*
 * Runs a small state machine over the client's bytes, one at a time, and appends only real keys.
 * The state and the flag for a preceding CR are members, so a command or line end may be split
 * between two calls of feed().
 */
#include "tools/simulator/TelnetInput.h"

namespace sim {

namespace {
constexpr unsigned char IAC = 255;
constexpr unsigned char SB = 250;
constexpr unsigned char SE = 240;
constexpr unsigned char WILL = 251;
constexpr unsigned char DONT = 254;
} // namespace

void TelnetInput::feed(std::string_view bytes, std::string& keys) {
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        switch (m_state) {
        case State::Data:
            if (byte == IAC) {
                m_state = State::Command;
                continue;
            }
            if (byte == '\r') {
                keys += '\r';
                m_afterCr = true;
                continue;
            }
            // The CR has already produced the Enter key, so its LF or NUL is swallowed: "a\r\nb"
            // gives a, CR, b.
            if ((byte == '\n' || byte == 0) && m_afterCr) {
                m_afterCr = false;
                continue;
            }
            m_afterCr = false;
            if (byte == '\n')
                keys += '\r';
            else if (byte != 0)
                keys += c;
            break;
        case State::Command:
            if (byte == IAC) {
                keys += c; // an escaped data byte 255
                m_state = State::Data;
            } else if (byte == SB) {
                // Skips everything up to IAC SE, however long.
                m_state = State::Subnegotiation;
            } else if (byte >= WILL && byte <= DONT) {
                // WILL to DONT (251 to 254) are each followed by one option byte, which the Option
                // state drops.
                m_state = State::Option;
            } else {
                m_state = State::Data;
            }
            break;
        case State::Option:
            m_state = State::Data;
            break;
        case State::Subnegotiation:
            if (byte == IAC)
                m_state = State::SubnegotiationCommand;
            break;
        case State::SubnegotiationCommand:
            // Only SE ends the block; an escaped 255 inside it returns to skipping.
            m_state = byte == SE ? State::Data : State::Subnegotiation;
            break;
        }
    }
}

} // namespace sim
