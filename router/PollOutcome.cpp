#include "router/PollOutcome.h"

namespace {

struct OutcomeTexts {
    std::string_view name;
    std::string_view words;
};

constexpr OutcomeTexts textsOf(PollOutcome outcome) {
    switch (outcome) {
    case PollOutcome::Ok:
        return {"ok", "ok"};
    case PollOutcome::ConnectFailed:
        return {"connect_failed", "no connection"};
    case PollOutcome::NoAnswer:
        return {"no_answer", "no answer"};
    case PollOutcome::NoTable:
        return {"no_table", "no table"};
    case PollOutcome::Cut:
        return {"cut", "table cut off"};
    case PollOutcome::Resumed:
        return {"resumed", "resumed a cut poll"};
    }
    return {"", ""};
}

} // namespace

std::string_view outcomeName(PollOutcome outcome) {
    return textsOf(outcome).name;
}

std::optional<PollOutcome> outcomeNamed(std::string_view name) {
    for (const PollOutcome outcome : POLL_OUTCOMES)
        if (outcomeName(outcome) == name)
            return outcome;
    return std::nullopt;
}

std::string_view outcomeWords(PollOutcome outcome) {
    return textsOf(outcome).words;
}

bool isHealthy(PollOutcome outcome) {
    return outcome == PollOutcome::Ok || outcome == PollOutcome::Resumed;
}
