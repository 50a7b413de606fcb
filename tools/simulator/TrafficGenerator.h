#pragma once
// The host-pair rows of the simulated accounting table. A row is computed from the seed, the
// serial of the traffic interval and its index alone, so a table of a million rows is produced
// while it is written and never held in memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct AddressRange {
    uint32_t base = 0; // host order, host bits cleared
    unsigned hostBits = 0;

    // "10.0.0.0/16" (host bits are ignored) or a single address; prefixes /8 to /32.
    static std::optional<AddressRange> parse(std::string_view text);
};

struct TableRow {
    uint32_t source = 0; // host order
    uint32_t destination = 0;
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

std::string dottedAddress(uint32_t address);

class TrafficGenerator {
public:
    TrafficGenerator(unsigned seed, AddressRange sources, AddressRange destinations,
                     std::size_t rows);

    // Builds the generator of the options' traffic; nullopt with a reason when the ranges are
    // malformed or too small for the number of rows.
    static std::optional<TrafficGenerator> fromOptions(unsigned seed, std::string_view sources,
                                                       std::string_view destinations,
                                                       std::size_t rows, std::string* error);

    std::size_t rows() const { return m_rows; }
    // Rows of one interval are distinct host pairs.
    TableRow row(uint64_t serial, std::size_t index) const;

private:
    unsigned m_seed;
    AddressRange m_sources;
    AddressRange m_destinations;
    std::size_t m_rows;
};

} // namespace sim
