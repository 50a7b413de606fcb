/*
 * Raises real SIGTERM, SIGINT and SIGHUP in the test process and checks how SignalBridge turns
 * them into closeRequested: on which thread, in what order, and who handles them once a bridge is
 * gone. Signal handlers belong to the whole process, so the tests rely on the bridge's destructor
 * to put the earlier ones back. The fixture creates the one QCoreApplication first, because
 * QSignalSpy::wait() runs an event loop.
 */
#include "platform/SignalBridge.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <csignal>
#include <memory>
#include <thread>

using platform::SignalBridge;

namespace {

// The time-outs below only keep a broken bridge from hanging the test; a working one delivers
// at the next pass of the event loop.
constexpr int GUARD_MS = 5000;

// QCoreApplication keeps using argc and argv after its constructor returns, so both are static and
// set up before the instance.
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "test_platform_signals";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Written inside a signal handler; 0 is no signal number and so means that nothing has arrived.
std::atomic<int> g_plainHandlerSignal{0};
extern "C" void plainHandler(int signo) {
    g_plainHandlerSignal = signo;
}

class SignalBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { app(); }
};

TEST_F(SignalBridgeTest, EachCloseSignalArrivesOnTheCreatingThread) {
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SignalBridge bridge;
        ASSERT_TRUE(bridge.isActive());
        QThread* deliveredOn = nullptr;
        // Connected ahead of the spy: slots run in the order of their connection, so deliveredOn
        // is set by the time the spy counts the signal.
        QObject::connect(&bridge, &SignalBridge::closeRequested, &bridge,
                         [&](int) { deliveredOn = QThread::currentThread(); });
        QSignalSpy spy(&bridge, &SignalBridge::closeRequested);

        ::raise(signo);
        // wait() sees only what arrives after it starts, so a signal already delivered has to be
        // found through count() first.
        ASSERT_TRUE(spy.count() > 0 || spy.wait(GUARD_MS)) << signo;
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.at(0).at(0).toInt(), signo);
        EXPECT_EQ(deliveredOn, app().thread());
    }
}

TEST_F(SignalBridgeTest, SignalsFromOtherThreadsAndInBurstsAllArrive) {
    SignalBridge bridge;
    ASSERT_TRUE(bridge.isActive());
    QSignalSpy spy(&bridge, &SignalBridge::closeRequested);
    // The thread is joined before SIGINT is raised, which fixes the order checked below: SIGTERM,
    // SIGHUP, SIGINT.
    std::thread([] {
        ::raise(SIGTERM);
        ::raise(SIGHUP);
    }).join();
    ::raise(SIGINT);
    // One wait() can return after a single delivery, so it is repeated until all three are in or a
    // wait runs out.
    while (spy.count() < 3 && spy.wait(GUARD_MS)) {
    }
    ASSERT_EQ(spy.count(), 3);
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGTERM);
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGHUP);
    EXPECT_EQ(spy.at(2).at(0).toInt(), SIGINT);
}

TEST_F(SignalBridgeTest, DestructorRestoresThePreviousHandlers) {
    struct sigaction plain {};
    plain.sa_handler = plainHandler;
    sigemptyset(&plain.sa_mask);
    struct sigaction saved[3]{};
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(::sigaction(signals[i], &plain, &saved[i]), 0);

    // Builds a bridge and destroys it at once, while the plain handlers are the ones it finds
    // installed.
    std::make_unique<SignalBridge>().reset();

    for (int i = 0; i < 3; ++i) {
        struct sigaction now {};
        ASSERT_EQ(::sigaction(signals[i], nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, &plainHandler) << signals[i];
        g_plainHandlerSignal = 0;
        ::raise(signals[i]);
        // raise() returns only after the handler has run on this thread, so the value can be read
        // without waiting.
        EXPECT_EQ(g_plainHandlerSignal, signals[i]);
        ::sigaction(signals[i], &saved[i], nullptr);
    }
}

TEST_F(SignalBridgeTest, NewestBridgeReceivesAndHandsBackWhenDestroyed) {
    SignalBridge outer;
    QSignalSpy outerSpy(&outer, &SignalBridge::closeRequested);
    {
        SignalBridge inner;
        QSignalSpy innerSpy(&inner, &SignalBridge::closeRequested);
        ::raise(SIGHUP);
        ASSERT_TRUE(innerSpy.wait(GUARD_MS));
        // Gives a request passed on to the outer bridge the chance to be delivered before its
        // count is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(outerSpy.count(), 0);
    }
    ::raise(SIGTERM);
    ASSERT_TRUE(outerSpy.wait(GUARD_MS));
    EXPECT_EQ(outerSpy.at(0).at(0).toInt(), SIGTERM);
}

TEST_F(SignalBridgeTest, ReceiverMayDestroyTheBridge) {
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &before), 0);
    auto bridge = std::make_unique<SignalBridge>();
    ASSERT_TRUE(bridge->isActive());
    int calls = 0;
    // The slot destroys the sender while its signal is still being emitted, so the bridge must not
    // touch its members once the emission returns.
    QObject::connect(bridge.get(), &SignalBridge::closeRequested, bridge.get(), [&](int) {
        ++calls;
        bridge.reset();
    });
    QSignalSpy destroyed(bridge.get(), &QObject::destroyed);
    // Two requests in the pipe: the second must not reach a bridge that is gone.
    ::raise(SIGHUP);
    ::raise(SIGHUP);
    ASSERT_TRUE(destroyed.wait(GUARD_MS));
    EXPECT_EQ(calls, 1);
    struct sigaction after {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

} // namespace
