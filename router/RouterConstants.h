#pragma once
// Limits and fixed texts of the router channel.

#include <cstddef>

// Most bytes taken per read event; the read buffer has room for one more, a terminating zero.
inline constexpr std::size_t RECEIVE_CHUNK = 4095;
// A wait (and a connect) ends unanswered once this many whole seconds have passed (for a wait:
// without output from the router).
inline constexpr int ANSWER_TIMEOUT_SECONDS = 16;
// A wait that keeps receiving output ends unanswered this long after its command all the same,
// so that a router printing without end cannot hold the poll (and every later one) for ever. An
// hour takes a million-row table over a 1 Mbit/s line several times over.
inline constexpr int LONGEST_WAIT_SECONDS = 3600;
// A resume cut off in its turn is resumed again, before any clear, at most this many times in
// a row: a line that keeps dropping must not hold back the polls, and the router's own table,
// for long.
inline constexpr int MOST_RESUMES_CUT_IN_A_ROW = 3;
// The bytes between two CRs that a capture holds at most: longer is no table row (a router row is
// well under 200 bytes), and a router printing without line ends must not fill the memory.
inline constexpr std::size_t PIECE_LIMIT = 64 * 1024;
// Of such a piece the log shows this many characters, and its length.
inline constexpr std::size_t LONG_PIECE_SHOWN = 1000;
// The most entries the log list holds (LOG_LIST_LIMIT of them and the one just added), and so
// the most pieces History Lines keeps: the list could show no more.
inline constexpr std::size_t HISTORY_PIECES = 121;
// Lines of a poll that are no table rows (banners, prompts, messages) queued at most, in bytes;
// a router that prints them without end must not fill the spool with them.
inline constexpr std::size_t NON_ROW_BYTES_PER_POLL = 4 * 1024 * 1024;
// Outside a poll's capture, the transcript of a wait is kept whole up to this size; past it what
// the searches have passed is dropped.
inline constexpr std::size_t TRANSCRIPT_LIMIT = 1024 * 1024;
// Pager prompt looked for when the script names none.
inline constexpr const char* DEFAULT_MORE_PROMPT = "--More--";
// Port of the router's command line unless the router address names another.
inline constexpr unsigned short ROUTER_DEFAULT_PORT = 23;
// Port of the router's SSH server unless the ssh:// address names another.
inline constexpr unsigned short SSH_DEFAULT_PORT = 22;
// Columns of the SSH session's terminal: wide enough that no table row wraps.
inline constexpr int SSH_TERMINAL_COLUMNS = 512;
inline constexpr int SSH_TERMINAL_ROWS = 24;
