#include "app/SettingsWarnings.h"

#include "app/Settings.h"
#include "platform/LoggedValue.h"
#include "platform/VisibleText.h"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace settings {

namespace {

// The stored text as the profile call reads it (blanks, a sign, digits), but as the number
// written rather than modulo 2^32, so that 4294967326 is not taken for the 30 it reads as; and
// whether that reading takes the whole text (not so for "3m", nor for text without a digit).
struct Written {
    std::int64_t number = 0;
    bool whole = false;
};

Written written(const std::string& text) {
    constexpr std::int64_t CEILING = std::int64_t{1} << 40; // past every limit, never overflows
    Written w;
    std::size_t i = text.find_first_not_of(" \t\v\f");
    if (i == std::string::npos)
        return w;
    const bool negative = text[i] == '-';
    if (text[i] == '+' || text[i] == '-')
        ++i;
    const std::size_t digits = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        w.number = std::min(CEILING, w.number * 10 + (text[i] - '0'));
    if (negative)
        w.number = -w.number;
    w.whole = i > digits && i == text.size();
    return w;
}

// The stored text, or nothing for a key that is missing or empty: its default applies.
std::optional<std::string> storedText(const char* section, const char* key) {
    // Two different defaults tell a missing key from one stored as either.
    const std::string text = store().getProfileString(section, key, "-");
    if (text.empty() || (text == "-" && store().getProfileString(section, key, "+") == "+"))
        return std::nullopt;
    return text;
}

std::string warning(const char* section, const char* key, const std::string& text,
                    const std::string& takes, const std::string& used) {
    return std::string(section) + '/' + key + '=' + platform::visibleText(platform::loggedValue(text)) +
           " in the settings store is not what the Properties dialog takes (" + takes +
           "): Tolvar uses " + used;
}

// What the collector makes of a stored integer key: as stored, read back as signed as the
// profile call's callers do; the poll interval with its own rule.
std::int32_t usedValue(const IntKey& key) {
    if (&key == &ROUTER_ASK_TIME)
        return pollInterval();
    return static_cast<std::int32_t>(storedInt(key));
}

} // namespace

std::vector<std::string> warnings() {
    std::vector<std::string> lines;
    for (const IntKey* key : INT_KEYS) {
        const std::optional<std::string> text = storedText(key->section, key->key);
        if (!text)
            continue;
        const Written w = written(*text);
        const bool limited = key->min != 0 || key->max != 0;
        if (w.whole && (!limited || (w.number >= key->min && w.number <= key->max)))
            continue;
        const std::string takes = limited ? "a whole number from " + std::to_string(key->min) +
                                                " to " + std::to_string(key->max)
                                          : "a whole number";
        lines.push_back(
            warning(key->section, key->key, *text, takes, std::to_string(usedValue(*key))));
    }
    for (const FlagKey* key : FLAG_KEYS) {
        const std::optional<std::string> text = storedText(key->section, key->key);
        if (!text)
            continue;
        const Written w = written(*text);
        if (w.whole && (w.number == 0 || w.number == 1))
            continue;
        // Read as the profile call reads it; on only when that is 1.
        const auto used = static_cast<std::int32_t>(
            store().getProfileInt(key->section, key->key, key->defaultOn ? 1 : 0));
        lines.push_back(
            warning(key->section, key->key, *text, "0 or 1",
                    std::to_string(used) + (used == 0 || used == 1 ? "" : ", which counts as 0")));
    }
    return lines;
}

} // namespace settings
