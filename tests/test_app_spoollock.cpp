// The spool folder's lock: one Tolvar per folder, and a look at it for `tolvar --status` that
// tells a live, stopped or hung holder from a dead one without ever making a start find the
// folder taken.

#include "app/SpoolLock.h"
#include "tests/support/TempDir.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::TempDir;

namespace {

TEST(SpoolLock, TheLookSeesAHolderAliveOrStoppedAndNoneOnceItIsKilled) {
    TempDir folder;
    EXPECT_FALSE(SpoolLock::heldByAProcess(folder.dir()));
    EXPECT_FALSE(SpoolLock::heldByAProcess(folder.file("missing") + "/"));
    {
        const SpoolLock lock(folder.dir());
        ASSERT_TRUE(lock.held());
        EXPECT_TRUE(SpoolLock::heldByAProcess(folder.dir()));
        const SpoolLock second(folder.dir());
        EXPECT_FALSE(second.held());
        EXPECT_NE(second.refusal().find("Another Tolvar is already running"), std::string::npos);
    }
    EXPECT_FALSE(SpoolLock::heldByAProcess(folder.dir())) << "released with its holder";

    // Another process holds it: a Tolvar that runs, then one stopped, then one killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const SpoolLock lock(folder.dir());
        const char held = lock.held() ? '1' : '0';
        (void)!::write(ready[1], &held, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(held, '1');
    EXPECT_TRUE(SpoolLock::heldByAProcess(folder.dir()));
    ::kill(child, SIGSTOP);
    EXPECT_TRUE(SpoolLock::heldByAProcess(folder.dir())) << "a stopped Tolvar still holds it";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(SpoolLock::heldByAProcess(folder.dir())) << "a killed one does not";
    EXPECT_TRUE(SpoolLock(folder.dir()).held());
}

// The look takes nothing: a Tolvar starting while `--status` looks never finds the folder taken.
TEST(SpoolLock, StartsWhileTheFolderIsLookedAtAllTakeTheLock) {
    TempDir folder;
    std::atomic<bool> done{false};
    std::atomic<long> looks{0};
    std::thread looker([&] {
        while (!done) {
            SpoolLock::heldByAProcess(folder.dir());
            ++looks;
        }
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i)
        refused += SpoolLock(folder.dir()).held() ? 0 : 1;
    done = true;
    looker.join();
    EXPECT_EQ(refused, 0) << looks << " looks";
    EXPECT_GT(looks, 100);
}

} // namespace
