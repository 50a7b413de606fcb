#pragma once
// Lines that begin with the screen's time ("%d.%m.%Y %H:%M:%S"), whatever the time.

#include <cctype>
#include <cstddef>
#include <string>

namespace testsupport {

// `entry` is a time in that form followed by `text`.
inline bool isTimedLine(const std::string& entry, const std::string& text) {
    const std::string form = "00.00.0000 00:00:00";
    if (entry.size() != form.size() + text.size() || entry.compare(form.size(), text.size(), text))
        return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(entry[i])) != 0;
        if (form[i] == '0' ? !digit : entry[i] != form[i])
            return false;
    }
    return true;
}

} // namespace testsupport
