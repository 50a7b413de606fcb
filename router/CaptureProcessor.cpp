#include "router/CaptureProcessor.h"

#include "platform/Clock.h"

#include <algorithm>
#include <string_view>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

ProcessedCapture processCapture(std::string captured, std::time_t startTime,
                                std::time_t stampTime) {
    std::erase(captured, '\n');

    ProcessedCapture result;
    result.lines.reserve(
        static_cast<std::size_t>(std::count(captured.begin(), captured.end(), '\r')));
    const std::string stamp = platform::formatLocalTime(platform::ODBC_TIME_PATTERN, stampTime);
    const std::string_view text(captured);
    std::size_t begin = 0;
    for (std::size_t cr = text.find('\r'); cr != std::string_view::npos;
         begin = cr + 1, cr = text.find('\r', begin)) {
        std::string_view segment = text.substr(begin, cr - begin);
        if (segment.empty())
            continue;
        // The router's pager wipes its prompt by backspacing over it and prints the next line
        // in its place; what is on screen, and what the loader must see, is the text after
        // the last backspace.
        if (const std::size_t bs = segment.rfind('\b'); bs != std::string_view::npos)
            segment.remove_prefix(bs + 1);
        const std::string_view line = trimmed(segment);
        if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
            std::string row;
            row.reserve(stamp.size() + 1 + line.size());
            row += stamp;
            row += ' ';
            row += line;
            result.lines.push_back(std::move(row));
        } else {
            result.lines.emplace_back(line);
        }
    }

    // The lines are out; the capture's own buffer becomes the history.
    captured.insert(0, platform::formatLocalTime(platform::SCREEN_TIME_PATTERN, startTime) + '\r');
    std::replace_if(
        captured.begin(), captured.end(),
        [](char c) { return static_cast<unsigned char>(c) >= 0x80; }, ' ');
    result.history = std::move(captured);
    return result;
}
