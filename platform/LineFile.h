#pragma once
// Line files: single-byte text, each line followed by CR LF. Read whole, split at CR with LF
// deleted; appended line by line.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The file's pieces in file order: split at every CR, LFs deleted, the piece after the last CR
// included (empty when the file ends with a line end). std::nullopt when the file exists but
// cannot be read; an empty vector for a missing file (`exists` tells which).
std::optional<std::vector<std::string>> readLinePieces(const std::string& path,
                                                       bool* exists = nullptr);

// Leading and trailing space, tab, CR, LF, VT, FF removed.
std::string trimWhite(const std::string& s);

// Appends each line trimmed and followed by CR LF, removing it from the head of `lines` once it
// is written; creates the file (0600) when missing, but leaves it alone when `lines` is empty.
// Lines that could not be written stay in `lines`, and a line cut short by the failure is taken
// off the file again. A tail without line end that an earlier writer left (a torn line) is cut
// off into `tornTail` when given (empty otherwise), or else ended with CR LF.
// With `sync`, the data reach the disk before it returns. False on any failure. `beforeWrite`,
// when given, is called with the offset at which the appended lines begin, before anything is
// written (a torn tail already cut off).
bool appendLines(const std::string& path, std::deque<std::string>& lines, bool sync = false,
                 std::string* tornTail = nullptr,
                 const std::function<void(std::uint64_t)>& beforeWrite = {});

// Makes what was written to `path` survive a power loss: the file's data, then its directory
// entry. True also when the file does not exist (nothing to keep).
bool syncFile(const std::string& path);

} // namespace platform
