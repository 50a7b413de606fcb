// The History Lines view of a capture: the entries the list shows for it, each in its visible
// form, as the window shows them.

#include "app/HistoryView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> shown(const std::string& history) {
    std::vector<std::string> entries = historyEntries(history);
    for (std::string& entry : entries)
        entry = visibleEntry(entry);
    return entries;
}

TEST(HistoryView, TheCaptureInColumns) {
    const struct {
        std::string history;
        std::vector<std::string> entries;
    } cases[] = {
        {"01.03.2000 09:05:07\rSource   Destination\rr1#",
         {"01.03.2000\t09:05:07", "Source\tDestination", "r1#"}},
        {"a\b\b\bb", {"a", "b"}},
        {"x\t  y", {"x\t\ty"}},
        {"one\rtwo\r", {"one", "two"}},
        {"one\r\rtwo", {"one", "", "two"}},
        {"", {}},
        // Control bytes show in their visible form, never as boxes; the columns stay tabs.
        {"gw1#\x01\x03  ok\x1B[0m\x7F", {"gw1#\\x01\\x03\tok\\x1B[0m\\x7F"}},
        {"\x07"
         "bell\x0B\x0C",
         {"\\x07bell\\x0B\\x0C"}},
        {"C:\\dir  \\r", {"C:\\\\dir\t\\\\r"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shown(c.history), c.entries) << c.history;
}

} // namespace
