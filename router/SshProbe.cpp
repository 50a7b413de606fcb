#include "router/SshProbe.h"

#include "platform/EventPump.h"
#include "router/RouterAddress.h"
#include "router/RouterConstants.h"
#include "router/SshChannel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <memory>

SshProbeResult probeOverSsh(const std::string& routerIp, const SshLogin& login,
                            const std::string& command, std::chrono::milliseconds pause,
                            std::chrono::milliseconds receiveTimeout, std::size_t limit) {
    SshProbeResult result;
    const RouterAddress address = parseRouterAddress(routerIp);
    if (!address.ssh || address.host.empty() || !address.port)
        return result;
    auto channel = std::make_unique<SshChannel>();
    bool closed = false;
    QObject::connect(channel.get(), &SshChannel::closed, channel.get(),
                     [&closed] { closed = true; });
    const SshChannel::Outcome outcome =
        channel->open(address.host, *address.port, address.user.empty() ? login.user : address.user,
                      shownAddress(address), login);
    result.sshLine = outcome.sshError.empty() ? outcome.notice : outcome.sshError;
    // A known-hosts file left aside matters to the test as much as to the polls.
    for (auto note = outcome.fileNotes.rbegin(); note != outcome.fileNotes.rend(); ++note)
        result.sshLine = *note + (result.sshLine.empty() ? "" : "\r\n" + result.sshLine);
    if (!outcome.connected)
        return result;
    result.connected = true;
    channel->sendAll(command, ANSWER_TIMEOUT_SECONDS);

    // The wait is on real (monotonic) time, not on platform::Clock, as the telnet test's pause
    // is: it bounds how long the dialog stays busy. The timer wakes the event wait at each of the
    // two deadlines.
    QElapsedTimer elapsed;
    elapsed.start();
    const auto waitUntil = [&](std::chrono::milliseconds deadline, auto enough) {
        QTimer wake;
        wake.setSingleShot(true);
        wake.start(std::max(std::chrono::milliseconds(0),
                            deadline - std::chrono::milliseconds(elapsed.elapsed())));
        while (!closed && !enough() && elapsed.elapsed() < deadline.count())
            if (!platform::pumpEvents())
                return;
    };
    waitUntil(pause, [&] { return channel->m_receivedText.size() >= limit; });
    waitUntil(pause + receiveTimeout, [&] { return !channel->m_receivedText.empty(); });
    result.answer = channel->m_receivedText.substr(0, limit);
    if (!closed)
        channel->close();
    return result;
}
