/*
 * Escapes ASCII control bytes and doubles each backslash, so an escape in the result cannot be
 * confused with literal text.
 */
#include "platform/VisibleText.h"

namespace platform {

std::string visibleText(std::string_view bytes) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 would be negative and pass the < 0x20 test.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        default:
            break;
        }
        // 0x1B becomes \x1B; bytes from 0x80 pass unchanged, keeping UTF-8 intact.
        if (b < 0x20 || b == 0x7F) {
            out += "\\x";
            out += HEX[b >> 4];
            out += HEX[b & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace platform
