/*
 * Edits connection strings as text, cutting out single attributes and leaving the rest as written.
 * Both public functions look attributes up through attributeValue, while the cutting is done by
 * removeAttribute.
 */
#include "app/ConnectStringCleaner.h"

#include "loader/ConnectString.h"

#include <optional>
#include <string_view>

namespace {

// The attribute is passed with its leading semicolon and equals sign, so the search cannot match
// the first attribute, which has no semicolon before it.
void removeAttribute(std::string& s, std::string_view attribute, bool evenLast = false) {
    const auto at = s.find(attribute);
    if (at == std::string::npos)
        return;
    const std::size_t end = attributeEnd(s, at + attribute.size());
    if (end == s.size()) {
        if (evenLast)
            s.erase(at);
        return; // otherwise the last attribute stays
    }
    s.erase(at, end - at);
}

// The value of attribute `name` as written, braces kept; std::nullopt when the string has no
// such attribute.
std::optional<std::string> attributeValue(const std::string& s, std::string_view name) {
    for (const ConnectAttribute& attribute : connectAttributes(s))
        if (sameKeyword(attribute.keyword, name))
            return s.substr(attribute.valueBegin, attribute.end - attribute.valueBegin);
    return std::nullopt;
}

// An empty value does not count: "DSN=;SERVER=h" names no data source, so its server stays.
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
    // Position 4 is the semicolon after "DSN=", so "DSN=;Database=a" with the driver {X} becomes
    // "DRIVER={X};Database=a".
    return "DRIVER=" + *driver + cleaned.substr(4);
}
