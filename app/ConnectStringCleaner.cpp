#include "app/ConnectStringCleaner.h"

#include <string_view>

namespace {

// Where the value starting at `valueStart` ends. A value in braces may hold ';' (a password
// often does); inside it "}}" stands for one '}'. Without its closing brace the value is taken
// as plain text.
std::size_t valueEnd(const std::string& s, std::size_t valueStart) {
    if (valueStart < s.size() && s[valueStart] == '{') {
        for (std::size_t i = valueStart + 1; i < s.size(); ++i) {
            if (s[i] != '}')
                continue;
            if (i + 1 < s.size() && s[i + 1] == '}') {
                ++i;
                continue;
            }
            return i + 1;
        }
    }
    return valueStart;
}

void removeAttribute(std::string& s, std::string_view attribute) {
    const auto at = s.find(attribute);
    if (at == std::string::npos)
        return;
    const auto next = s.find(';', valueEnd(s, at + attribute.size()));
    // The last attribute stays.
    if (next == std::string::npos)
        return;
    s.erase(at, next - at);
}

} // namespace

std::string cleanConnectString(std::string completed) {
    if (completed.compare(0, 4, "ODBC") == 0)
        completed.erase(0, 5);
    removeAttribute(completed, ";UID=");
    removeAttribute(completed, ";PWD=");
    removeAttribute(completed, ";SERVER=");
    return completed;
}
