/*
 * Turns a seed, an interval serial and a row index into one simulated traffic row, changing no
 * state between calls. Option text goes through AddressRange::parse into two ranges, and
 * fromOptions refuses more rows than these have host pairs. row() then scrambles the index into a
 * pair number, splits that into source and destination, and hashes the same key again for the
 * counts. Rows can therefore be asked for in any order and come out the same.
 */
#include "tools/simulator/TrafficGenerator.h"

#include <arpa/inet.h>
#include <charconv>

namespace sim {

namespace {

uint64_t splitmix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
    std::string_view address = text;
    unsigned prefix = 32;
    if (auto slash = text.find('/'); slash != std::string_view::npos) {
        address = text.substr(0, slash);
        std::string_view digits = text.substr(slash + 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
            return std::nullopt;
    }
    if (prefix < 8 || prefix > 32)
        return std::nullopt;
    in_addr parsed{};
    if (inet_pton(AF_INET, std::string(address).c_str(), &parsed) != 1)
        return std::nullopt;
    AddressRange range;
    range.hostBits = 32 - prefix;
    uint32_t mask = range.hostBits == 32 ? 0 : ~((uint32_t{1} << range.hostBits) - 1);
    range.base = ntohl(parsed.s_addr) & mask;
    return range;
}

std::string dottedAddress(uint32_t address) {
    char text[INET_ADDRSTRLEN];
    in_addr value{htonl(address)};
    inet_ntop(AF_INET, &value, text, sizeof text);
    return text;
}

TrafficGenerator::TrafficGenerator(unsigned seed, AddressRange sources, AddressRange destinations,
                                   std::size_t rows)
    : m_seed(seed), m_sources(sources), m_destinations(destinations), m_rows(rows) {}

std::optional<TrafficGenerator>
TrafficGenerator::fromOptions(unsigned seed, std::string_view sources,
                              std::string_view destinations, std::size_t rows, std::string* error) {
    auto fail = [error](std::string why) -> std::optional<TrafficGenerator> {
        if (error)
            *error = std::move(why);
        return std::nullopt;
    };
    auto from = AddressRange::parse(sources);
    if (!from)
        return fail("bad source range \"" + std::string(sources) + "\"");
    auto to = AddressRange::parse(destinations);
    if (!to)
        return fail("bad destination range \"" + std::string(destinations) + "\"");
    // parse caps each range at 24 host bits, so the sum is at most 48 and the 64-bit shift below
    // stays defined. A /24 with a single address gives 8 bits: 256 rows pass, 257 are refused.
    unsigned bits = from->hostBits + to->hostBits;
    if (rows > (uint64_t{1} << bits))
        return fail("the address ranges hold fewer host pairs than " + std::to_string(rows) +
                    " rows");
    return TrafficGenerator(seed, *from, *to, rows);
}

TableRow TrafficGenerator::row(uint64_t serial, std::size_t index) const {
    // A bijection on the k-bit pair numbers (odd multipliers and xor-shifts are both invertible
    // modulo 2^k), so the first `rows` indices give distinct pairs in a scattered order.
    const unsigned k = m_sources.hostBits + m_destinations.hostBits;
    const uint64_t mask = k == 64 ? ~uint64_t{0} : (uint64_t{1} << k) - 1;
    const uint64_t key = splitmix(uint64_t{m_seed} * 0x100000001B3ull ^ splitmix(serial));
    const uint64_t multiplier = splitmix(key) | 1;
    const unsigned shift = k / 2 + 1;
    uint64_t pair = (index * multiplier + key) & mask;
    pair ^= pair >> shift;
    pair = (pair * (splitmix(key + 1) | 1)) & mask;
    pair ^= pair >> shift;

    TableRow row;
    // The low bits pick the source host, the rest the destination. parse leaves the host bits of a
    // base clear, so these additions cannot carry into the network part.
    const uint64_t sourceMask = (uint64_t{1} << m_sources.hostBits) - 1;
    row.source = m_sources.base + static_cast<uint32_t>(pair & sourceMask);
    row.destination = m_destinations.base + static_cast<uint32_t>(pair >> m_sources.hostBits);

    const uint64_t counts = splitmix(key ^ (index * 0xD6E8FEB86659FD93ull));
    row.packets = 1 + counts % 99999;
    row.bytes = row.packets * (40 + (counts >> 32) % 1461); // 40..1500 bytes per packet
    return row;
}

} // namespace sim
