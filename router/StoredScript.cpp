#include "router/StoredScript.h"

#include "platform/Trim.h"

#include <array>
#include <string_view>

namespace {

constexpr std::string_view CRLF_TOKEN = "{crlf}";
constexpr std::string_view CRLF = "\r\n";

// Scans left to right and does not search inserted text again. `from` must not be empty, or the
// position would never advance. In "a{crlf}b" the hit is at 1 and the search resumes at 7.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos)
            break;
        out.append(text, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(text, pos);
    return out;
}

// The example router is called "router1"; the user puts in the real host name and passwords.
constexpr std::array<std::string_view, 8> DEFAULT_LINES = {
    "\\r;Password:",
    "[USER PASSWORD]\\r;router1>",
    "en\\r;Password:",
    "[SECRET PASSWORD]\\r;router1#",
    "terminal length 0\\r;router1#",
    "clear ip accounting\\r;router1#",
    "show ip accounting checkpoint\\r;router1#",
    "--More--",
};

} // namespace

std::string prepareStoredScript(const std::string& stored) {
    std::string text = replaceAll(stored, CRLF_TOKEN, "\r");
    for (char& c : text) {
        if (c == '\t')
            c = ' ';
    }
    return text;
}

std::string storedFormOf(const std::string& editorText) {
    return replaceAll(platform::trimWhite(editorText), CRLF, CRLF_TOKEN);
}

std::string editorTextOf(const std::string& stored) {
    const std::string_view text = platform::trimWhite(stored);
    if (text.empty())
        return defaultScript();
    return replaceAll(text, CRLF_TOKEN, CRLF);
}

std::string defaultScript() {
    std::string text;
    // Line breaks go only between lines, with none at the end. The "\\r" in the lines is a
    // backslash and an r, not a CR.
    for (std::size_t i = 0; i < DEFAULT_LINES.size(); ++i) {
        if (i > 0)
            text += CRLF;
        text += DEFAULT_LINES[i];
    }
    return text;
}
