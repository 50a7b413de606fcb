#pragma once
// Whole-buffer reads and writes on a file descriptor, riding out EINTR and short transfers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Everything from the current position to the end; std::nullopt on a read error.
std::optional<std::string> readAll(int fd);

// Writes all of `data`; returns how many bytes were written, which is data.size() on success.
// On failure errno tells why.
std::size_t writeAll(int fd, std::string_view data);

} // namespace platform
