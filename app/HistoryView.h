#pragma once
// The History Lines view of the last capture: runs of spaces become one tab, runs of backspaces
// (the router erasing its pager prompt) one line break, then the text is split into list entries.

#include <string>
#include <vector>

// Entries in order. Linear in the size of the capture.
std::vector<std::string> historyEntries(const std::string& history);

// An entry as the view shows it: its tabs are the columns and stay; every other control byte
// (and a backslash) in its visible form, so that none is drawn as a box or acts on the line.
std::string visibleEntry(const std::string& entry);
