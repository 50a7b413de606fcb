#pragma once
// Limits and fixed texts of the router channel.

#include <cstddef>

// Most bytes taken per read event; the read buffer has room for one more, a terminating zero.
inline constexpr std::size_t RECEIVE_CHUNK = 4095;
// A wait (and a connect) ends unanswered once this many whole seconds have passed.
inline constexpr int ANSWER_TIMEOUT_SECONDS = 16;
// Pager prompt looked for when the script names none.
inline constexpr const char* DEFAULT_MORE_PROMPT = "--More--";
// Port of the router's command line unless the router address names another.
inline constexpr unsigned short ROUTER_DEFAULT_PORT = 23;
