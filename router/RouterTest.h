#pragma once
// The router test of the Properties dialog and of `tolvar --test-router`: a connection over the
// transport the address names, the router password and one command sent (over SSH only the
// command: SSH did the login), and the beginning of what the router says in a short while. It
// runs on the calling thread inside that thread's event loop, a worker's or a headless run's,
// and says why when it fails, in the words both show.

#include "router/SshLogin.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

class QObject;
class RouterLink;

struct RouterTestRequest {
    std::string routerIp;
    std::string routerPassword;
    SshLogin sshLogin;
    // Between the sends and the look at what came, and then at most for the first bytes.
    std::chrono::milliseconds pause{2000};
    std::chrono::milliseconds receiveTimeout{5000};
    int connectTimeoutSeconds = 5;
};

struct RouterTestResult {
    // The router answered: `shown` holds the beginning of its answer.
    bool answered = false;
    // A stop ended the test; nothing is to be shown.
    bool stopped = false;
    // What the answer box shows: the answer from its first letter, after what only SSH says (a
    // refused or new host key, a failed login), or why the test failed.
    std::string shown;
};

// Most bytes the test takes of the answer.
inline constexpr std::size_t ROUTER_ANSWER_LIMIT = 1023;

// The failures' texts.
std::string addressNotUnderstood(const std::string& routerIp);
std::string noConnection(const std::string& shownAddress, const std::string& reason);
std::string noAnswerWithin(std::chrono::milliseconds pause);

class RouterTest {
public:
    explicit RouterTest(RouterTestRequest request);
    ~RouterTest();
    RouterTest(const RouterTest&) = delete;
    RouterTest& operator=(const RouterTest&) = delete;

    // Once. A quit request ends it as a stop does.
    RouterTestResult run();
    // Any thread: the run ends within one pass of its event loop.
    void requestStop();

private:
    // On the running thread: the link of the run goes.
    void abortLink();

    const RouterTestRequest m_request;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    // Lives on the running thread while run() runs: a stop from elsewhere is delivered to it.
    QObject* m_relay = nullptr;
    RouterLink* m_link = nullptr;
};
