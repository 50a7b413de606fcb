#include "app/HistoryView.h"

#include "platform/VisibleText.h"

#include <string_view>

std::vector<std::string> historyEntries(const std::string& history) {
    // One pass does what the repeated pair replacements do: LFs vanish, a run of spaces becomes
    // one tab, a run of backspaces one CR. A run is unbroken by the LFs removed inside it.
    std::string text;
    text.reserve(history.size());
    char previous = 0;
    for (const char c : history) {
        if (c == '\n')
            continue;
        if (c == ' ') {
            if (previous != ' ')
                text.push_back('\t');
        } else if (c == '\b') {
            if (previous != '\b')
                text.push_back('\r');
        } else {
            text.push_back(c);
        }
        previous = c;
    }

    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            entries.emplace_back(text, start, i - start);
            start = i + 1;
        }
    }
    if (start < text.size())
        entries.emplace_back(text, start);
    return entries;
}

std::string visibleEntry(const std::string& entry) {
    const std::string_view text(entry);
    std::string out;
    std::size_t from = 0;
    for (std::size_t tab; (tab = text.find('\t', from)) != std::string_view::npos; from = tab + 1)
        out += platform::visibleText(text.substr(from, tab - from)) + '\t';
    return out + platform::visibleText(text.substr(from));
}
