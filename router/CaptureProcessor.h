#pragma once
// Turns the text captured in one poll into queued lines and the History Lines text.

#include <ctime>
#include <deque>
#include <string>

// Appends the lines of `captured` to `queue`: split at CR (LFs dropped), each non-empty piece
// taken from after its last backspace (the pager's wiping) and trimmed, table rows (a digit first) prefixed by the ODBC timestamp escape of `stampTime` and a
// space; the piece after the last CR is not queued. Returns the history text: `startTime`, a CR
// and the capture, every byte of 0x80 and above shown as a space. Linear in the capture's size.
std::string processCapture(std::string captured, std::time_t startTime, std::time_t stampTime,
                           std::deque<std::string>& queue);
