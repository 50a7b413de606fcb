#include "app/ConnectStringCleaner.h"

#include <algorithm>
#include <optional>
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

void removeAttribute(std::string& s, std::string_view attribute, bool evenLast = false) {
    const auto at = s.find(attribute);
    if (at == std::string::npos)
        return;
    const auto next = s.find(';', valueEnd(s, at + attribute.size()));
    if (next == std::string::npos) {
        if (evenLast)
            s.erase(at);
        return; // otherwise the last attribute stays
    }
    s.erase(at, next - at);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The value of attribute `name` (ODBC keywords ignore case), braces kept; std::nullopt when the
// string has no such attribute.
std::optional<std::string> attributeValue(const std::string& s, std::string_view name) {
    for (std::size_t start = 0; start < s.size();) {
        const std::size_t eq = s.find('=', start);
        if (eq == std::string::npos)
            return std::nullopt;
        const std::size_t end = std::min(s.find(';', valueEnd(s, eq + 1)), s.size());
        std::string_view key(s.data() + start, eq - start);
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [](char a, char b) { return lower(a) == lower(b); }))
            return s.substr(eq + 1, end - eq - 1);
        start = end + 1;
    }
    return std::nullopt;
}

bool namesDataSource(const std::string& s) {
    for (const std::string_view name : {"DSN", "FILEDSN"})
        if (const auto value = attributeValue(s, name); value && !value->empty())
            return true;
    return false;
}

} // namespace

std::string cleanConnectString(std::string completed) {
    if (completed.compare(0, 4, "ODBC") == 0)
        completed.erase(0, 5);
    removeAttribute(completed, ";UID=");
    removeAttribute(completed, ";PWD=", true);
    if (namesDataSource(completed))
        removeAttribute(completed, ";SERVER=");
    return completed;
}

std::string keepEnteredDriver(std::string cleaned, const std::string& entered) {
    if (cleaned.compare(0, 5, "DSN=;") != 0 || attributeValue(cleaned, "DRIVER"))
        return cleaned;
    const auto driver = attributeValue(entered, "DRIVER");
    if (!driver || driver->empty())
        return cleaned;
    return "DRIVER=" + *driver + cleaned.substr(4);
}
