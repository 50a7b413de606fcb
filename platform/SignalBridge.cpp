#include "platform/SignalBridge.h"

#include <QPointer>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int CLOSE_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe of the newest bridge; the handler may read nothing but a lock-free atomic.
std::atomic<int> g_writeEnd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void onCloseSignal(int signo) {
    const int savedErrno = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signo);
        // A full pipe already holds more close requests than anyone will handle.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

} // namespace

SignalBridge::SignalBridge(QObject* parent) : QObject(parent) {
    static_assert(std::size(CLOSE_SIGNALS) == SIGNAL_COUNT);
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    m_readEnd.reset(fds[0]);
    m_writeEnd.reset(fds[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalBridge::drain);

    m_previousWriteEnd = g_writeEnd.exchange(m_writeEnd.get());
    struct sigaction action {};
    action.sa_handler = onCloseSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls elsewhere in the program go on rather than fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        if (::sigaction(CLOSE_SIGNALS[i], &action, &m_previous[i]) != 0) {
            while (i-- > 0)
                ::sigaction(CLOSE_SIGNALS[i], &m_previous[i], nullptr);
            g_writeEnd.store(m_previousWriteEnd);
            m_notifier.reset();
            return;
        }
    }
    m_active = true;
}

SignalBridge::~SignalBridge() {
    if (!m_active)
        return;
    for (int i = SIGNAL_COUNT; i-- > 0;)
        ::sigaction(CLOSE_SIGNALS[i], &m_previous[i], nullptr);
    g_writeEnd.store(m_previousWriteEnd);
}

void SignalBridge::drain() {
    // A receiver may destroy the bridge (ending the program); stop reading then.
    const QPointer<SignalBridge> alive(this);
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::read(m_readEnd.get(), buf, sizeof buf);
        if (n > 0) {
            for (ssize_t i = 0; i < n && alive; ++i)
                Q_EMIT closeRequested(buf[i]);
            if (!alive)
                return;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return;
        }
    }
}

} // namespace platform
