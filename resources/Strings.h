#pragma once
// The string table: 101 is the About entry of the window's menu, 103 the message shown when the
// socket layer cannot start.

#include <optional>
#include <string>

inline constexpr int IDS_ABOUTBOX = 101;
inline constexpr int IDP_SOCKETS_INIT_FAILED = 103;

// The string `id`, empty when the table has none.
std::string loadString(int id);

// Test hook: replace string `id` (an empty text included) until reset with std::nullopt.
void overrideString(int id, std::optional<std::string> text);
