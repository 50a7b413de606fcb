#pragma once
// How a poll ended: the one list that the status file, `tolvar --status` and whatever else shows
// a poll use, with the names the status file gives them and the words for a person.

#include <array>
#include <optional>
#include <string_view>

enum class PollOutcome {
    Ok,            // the script ran to its end and the router printed its table (maybe empty)
    ConnectFailed, // no connection; over SSH also a refused host key or login
    NoAnswer,      // the script did not run to its end: an answer never came, or the line dropped
    NoTable,       // the script ran to its end, but no table heading and no row came
    Cut,           // the table was cut off; the next poll fetches the rest
    Resumed,       // the poll fetched the rest of a cut one, then ran as an ok poll
};

inline constexpr std::array<PollOutcome, 6> POLL_OUTCOMES{
    PollOutcome::Ok,      PollOutcome::ConnectFailed, PollOutcome::NoAnswer,
    PollOutcome::NoTable, PollOutcome::Cut,           PollOutcome::Resumed};

// "ok", "connect_failed", "no_answer", "no_table", "cut", "resumed".
std::string_view outcomeName(PollOutcome outcome);
std::optional<PollOutcome> outcomeNamed(std::string_view name);
// "ok", "no connection", "no answer", "no table", "table cut off", "resumed a cut poll".
std::string_view outcomeWords(PollOutcome outcome);
// Only a poll that read the router's table counts as healthy.
bool isHealthy(PollOutcome outcome);
