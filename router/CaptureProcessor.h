#pragma once
// Turns the text captured in one poll into queued lines and the History Lines text.

#include <ctime>
#include <string>
#include <vector>

struct ProcessedCapture {
    // In capture order, for the tail of the pending queue.
    std::vector<std::string> lines;
    // `startTime`, a CR and the capture without LFs, every byte of 0x80 and above a space.
    std::string history;
};

// Splits `captured` at CR (LFs dropped); each non-empty piece is taken from after its last
// backspace (the pager's wiping) and trimmed, and a table row (a digit first) is prefixed by the
// ODBC timestamp escape of `stampTime` and a space. The piece after the last CR is not queued.
// Linear in the capture's size; the history reuses the capture's buffer.
ProcessedCapture processCapture(std::string captured, std::time_t startTime, std::time_t stampTime);
