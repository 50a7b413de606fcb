// Reverse lookups through the loader's resolver, for tests that run it inside a private network
// namespace. Each argument is an address to resolve, or a step between lookups:
//   --advance=N  moves the resolver's clock (a manual one) N seconds on
//   --step-wall=N  steps its wall clock alone N seconds (negative: back), as NTP would
//   --answer     tells dns_responder.py --hold to answer from now on (and what it held)
//   --next=A,B   tells the resolver that the next row holds A and B (expectNext)
//   --ahead=A,B,...  tells it the addresses of the rows ahead, in order (expectAhead)
// Prints "log:<text>" for each log line, then "name:<name>", "result:<0|1>" and "ms:<elapsed>"
// for each address, in argument order; at the end "destroy-ms:<n>", the time the resolver took
// to go away.

#include "loader/NameResolver.h"
#include "platform/Clock.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int RESPONDER_CONTROL_PORT = 5301; // dns_responder.py's CONTROL_PORT

long msSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count());
}

bool tellResponderToAnswer() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(RESPONDER_CONTROL_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static constexpr char TEXT[] = "answer";
    const bool sent = ::sendto(fd, TEXT, sizeof TEXT - 1, 0, reinterpret_cast<sockaddr*>(&to),
                               sizeof to) == static_cast<ssize_t>(sizeof TEXT - 1);
    ::close(fd);
    return sent;
}

} // namespace

int main(int argc, char** argv) {
    platform::ManualClock clock(1'000'000);
    platform::Clock::install(&clock);
    auto resolver = std::make_unique<NameResolver>(
        true, nullptr, [](const std::string& text) { std::printf("log:%s\n", text.c_str()); });
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--advance=", 0) == 0) {
            clock.advance(std::atol(arg.c_str() + 10));
            continue;
        }
        if (arg.rfind("--step-wall=", 0) == 0) {
            clock.stepWall(std::atol(arg.c_str() + 12));
            continue;
        }
        if (arg.rfind("--next=", 0) == 0) {
            const std::string pair = arg.substr(7);
            const auto comma = pair.find(',');
            resolver->expectNext(pair.substr(0, comma), pair.substr(comma + 1));
            continue;
        }
        if (arg.rfind("--ahead=", 0) == 0) {
            std::vector<std::string> addresses;
            std::stringstream list(arg.substr(8));
            for (std::string address; std::getline(list, address, ',');)
                addresses.push_back(address);
            resolver->expectAhead(addresses);
            continue;
        }
        if (arg == "--answer") {
            if (!tellResponderToAnswer()) {
                std::fprintf(stderr, "dns_probe: the responder could not be told to answer\n");
                return 1;
            }
            continue;
        }
        std::string name = "unset";
        const auto start = std::chrono::steady_clock::now();
        const bool ok = resolver->resolveByDns(arg, name);
        std::printf("name:%s\nresult:%d\nms:%ld\n", name.c_str(), ok ? 1 : 0, msSince(start));
    }
    const auto start = std::chrono::steady_clock::now();
    resolver.reset();
    std::printf("destroy-ms:%ld\n", msSince(start));
    std::fflush(stdout);
    platform::Clock::install(nullptr);
    return 0;
}
