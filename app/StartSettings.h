#pragma once
// The settings the collector reads once, at its start (Collector::readSettings): a change to
// any of them applies only from the next start. The name resolution mode, which every loader
// reads anew, and the router passwords, which only Test Router uses, are not among them.

#include <cstdint>
#include <string>
#include <vector>

struct StartSettings {
    // As the collector reads them: the texts with their collector defaults, then the interval.
    std::vector<std::string> texts;
    std::int32_t pollInterval = 0;

    bool operator==(const StartSettings&) const = default;
};

// What the store holds now.
StartSettings startSettings();
