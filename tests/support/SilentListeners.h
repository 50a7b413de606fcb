#pragma once
// Listening sockets on 127.0.0.1 that never answer: for the time-outs of a connect and of what
// follows it.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

// A listening socket that is never accepted from: TCP connects, nothing is ever said.
struct MuteListener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;
    MuteListener() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd, 4);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~MuteListener() { ::close(fd); }
    MuteListener(const MuteListener&) = delete;
    MuteListener& operator=(const MuteListener&) = delete;
};

// A listener whose backlog is full: a further connect stays in progress.
struct BlackHole {
    MuteListener listener;
    std::vector<int> fillers;
    std::uint16_t port = listener.port;

    BlackHole() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (int i = 0; i < 64; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers.push_back(filler);
            pollfd p{filler, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0)
                return;
        }
        throw std::runtime_error("the backlog never filled: no connect stays in progress");
    }
    ~BlackHole() {
        for (int fd : fillers)
            ::close(fd);
    }
    BlackHole(const BlackHole&) = delete;
    BlackHole& operator=(const BlackHole&) = delete;
};

} // namespace testsupport
