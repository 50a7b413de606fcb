// The socket by which a second start asks the running Tolvar to show its window: what it takes,
// what it ignores, its bounds, and what of that name in the spool folder it leaves alone.

#include "platform/ShowRequests.h"
#include "platform/UniqueFd.h"
#include "tests/support/CoreApp.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::SHOW_REQUEST_SOCKET;
using platform::ShowRequestListener;
using platform::UniqueFd;
using testsupport::TempDir;

namespace {

class ShowRequestsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::coreApp();
        folder.reset(::open(dir.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
    }
    std::string socketPath() const { return dir.file(SHOW_REQUEST_SOCKET); }
    std::unique_ptr<ShowRequestListener> listen() {
        auto l = std::make_unique<ShowRequestListener>(folder.get(), dir.dir());
        QObject::connect(l.get(), &ShowRequestListener::showRequested, [this] { ++shown; });
        return l;
    }
    // Runs `caller` on a thread of its own while this one runs the listener's events, until the
    // caller is done (or a generous deadline); returns its result.
    bool whileListening(const std::function<bool()>& caller) {
        std::atomic<bool> done{false};
        bool result = false;
        std::thread t([&] {
            result = caller();
            done = true;
        });
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (!done && std::chrono::steady_clock::now() < until)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        t.join();
        QCoreApplication::processEvents();
        return result;
    }

    TempDir dir;
    UniqueFd folder;
    int shown = 0;
};

// A raw caller: connects, sends `bytes`, and tells whether the listener closed its end within
// `limit` (true) or left it open (false).
UniqueFd connectTo(const std::string& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return UniqueFd();
    return fd;
}

bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0)
            return false;
        char b[64];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            return true;
    }
}

TEST_F(ShowRequestsTest, ASecondStartsRequestShowsTheWindowOnce) {
    ::umask(0); // the socket is 0600 whatever the umask
    auto listener = listen();
    ::umask(022);
    ASSERT_TRUE(listener->listening()) << listener->problem();
    struct stat st {};
    ASSERT_EQ(::lstat(socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    EXPECT_TRUE(whileListening([&] { return platform::requestShow(dir.dir(), 10s); }));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(whileListening([&] { return platform::requestShow(dir.dir(), 10s); }));
    EXPECT_EQ(shown, 2);

    listener.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socketPath())))
        << "the socket goes with the listener";
    EXPECT_FALSE(platform::requestShow(dir.dir(), 1s)) << "nobody listens any more";
}

// The message carries no arguments: only the one word raises the window, anything else is read
// within its bound and dropped, and the caller's connection is closed.
TEST_F(ShowRequestsTest, AnythingButTheWordIsIgnoredAndClosed) {
    auto listener = listen();
    ASSERT_TRUE(listener->listening()) << listener->problem();
    const std::string path = socketPath();
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"another word", "hide\n"},
        {"the word with arguments", "show\n--instance other\n"},
        {"the word without its line end", "show"},
        {"the word twice", "show\nshow\n"},
        {"a flood", std::string(100000, 'x')},
        {"a control byte", std::string("sh\0w\n", 5)},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        const bool closed = whileListening([&] {
            UniqueFd fd = connectTo(path);
            if (!fd)
                return false;
            ::send(fd.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            ::shutdown(fd.get(), SHUT_WR);
            return closedWithin(fd.get(), 10s);
        });
        EXPECT_TRUE(closed) << c.what;
        EXPECT_EQ(shown, 0) << c.what;
    }
    EXPECT_TRUE(whileListening([&] { return platform::requestShow(dir.dir(), 10s); }))
        << "the listener still serves after all that";
    EXPECT_EQ(shown, 1);
}

// Callers that say nothing hold at most a few places, each for a bounded time.
TEST_F(ShowRequestsTest, SilentCallersAreBoundedInNumberAndTime) {
    auto listener = listen();
    ASSERT_TRUE(listener->listening()) << listener->problem();
    std::vector<UniqueFd> silent;
    for (std::size_t i = 0; i < ShowRequestListener::MAX_CALLERS; ++i)
        silent.push_back(connectTo(socketPath()));
    // Let the listener take them in.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const bool oneMoreClosedAtOnce = whileListening([&] {
        UniqueFd fd = connectTo(socketPath());
        return fd && closedWithin(fd.get(), 1s);
    });
    EXPECT_TRUE(oneMoreClosedAtOnce) << "a caller past the limit is closed unread";
    const bool silentOnesClosed = whileListening([&] {
        for (const UniqueFd& fd : silent)
            if (!closedWithin(fd.get(), ShowRequestListener::CALLER_TIMEOUT + 10s))
                return false;
        return true;
    });
    EXPECT_TRUE(silentOnesClosed) << "a silent caller is closed after its time";
    EXPECT_TRUE(whileListening([&] { return platform::requestShow(dir.dir(), 10s); }));
    EXPECT_EQ(shown, 1);
}

TEST_F(ShowRequestsTest, ASocketOfOursLeftByACrashIsReplaced) {
    {
        UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    EXPECT_FALSE(platform::requestShow(dir.dir(), 1s)) << "nobody listens on a crash's socket";
    auto listener = listen();
    ASSERT_TRUE(listener->listening()) << listener->problem();
    EXPECT_TRUE(whileListening([&] { return platform::requestShow(dir.dir(), 10s); }));
    EXPECT_EQ(shown, 1);
}

// Anything else of that name is not ours: it stays as it is, and nothing listens.
TEST_F(ShowRequestsTest, WhatIsNotASocketOfOursIsLeftAlone) {
    const std::string target = dir.file("target");
    std::ofstream(target) << "keep";
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"a symbolic link",
         [&](const std::string& p) { std::filesystem::create_symlink(target, p); }},
        {"a regular file", [](const std::string& p) { std::ofstream(p) << "mine"; }},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        c.make(socketPath());
        struct stat before {};
        ASSERT_EQ(::lstat(socketPath().c_str(), &before), 0) << c.what;
        {
            auto listener = listen();
            EXPECT_FALSE(listener->listening()) << c.what;
            EXPECT_NE(listener->problem().find(socketPath()), std::string::npos)
                << listener->problem();
            EXPECT_FALSE(platform::requestShow(dir.dir(), 1s)) << c.what;
        }
        struct stat after {};
        ASSERT_EQ(::lstat(socketPath().c_str(), &after), 0) << c.what << " was removed";
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        std::filesystem::remove(socketPath());
    }
    std::ifstream in(target);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "keep");
}

// A socket of another user: a second start does not talk to it.
TEST_F(ShowRequestsTest, ASocketOfAnotherUserIsNotCalled) {
    if (::geteuid() != 0)
        GTEST_FAIL() << "needs root to give a socket to another user";
    UniqueFd other(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(other.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(other.get(), 1), 0);
    ASSERT_EQ(::chown(socketPath().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::requestShow(dir.dir(), 1s));
    UniqueFd accepted(::accept(other.get(), nullptr, nullptr));
    EXPECT_FALSE(accepted) << "no connection was made";
    auto listener = listen();
    EXPECT_FALSE(listener->listening()) << "another user's socket is not replaced";
}

// A Tolvar that takes the connection but never answers (hung) does not hold a second start.
TEST_F(ShowRequestsTest, ARunningTolvarThatDoesNotAnswerIsGivenUpOn) {
    UniqueFd hung(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socketPath().c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(hung.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(hung.get(), 1), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::requestShow(dir.dir(), 300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// The folder's path may be longer than a socket address holds.
TEST_F(ShowRequestsTest, ADeepSpoolFolderStillTakesRequests) {
    std::filesystem::path deep = dir.path();
    while (deep.string().size() < 200)
        deep /= "a-folder-with-a-long-name";
    std::filesystem::create_directories(deep);
    const std::string deepDir = deep.string() + "/";
    UniqueFd deepFd(::open(deepDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ShowRequestListener listener(deepFd.get(), deepDir);
    ASSERT_TRUE(listener.listening()) << listener.problem();
    QObject::connect(&listener, &ShowRequestListener::showRequested, [this] { ++shown; });
    EXPECT_TRUE(whileListening([&] { return platform::requestShow(deepDir, 10s); }));
    EXPECT_EQ(shown, 1);
}

} // namespace
