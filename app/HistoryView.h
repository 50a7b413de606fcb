#pragma once
// The History Lines view of the last capture: runs of spaces become one tab, runs of backspaces
// (the router erasing its pager prompt) one line break, then the text is split into list entries.

#include <string>
#include <vector>

// Entries in order. Linear in the size of the capture.
std::vector<std::string> historyEntries(const std::string& history);
