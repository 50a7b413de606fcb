#include "platform/WorkerThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

using platform::WorkerThread;

namespace {

enum class Throw { Nowhere, InInit, InRun, InExit };

// Records its steps; joins in its own destructor so that no step can outlive the derived part.
class Recorder : public WorkerThread {
public:
    explicit Recorder(bool initResult = true, Throw where = Throw::Nowhere)
        : m_initResult(initResult), m_throw(where) {}
    ~Recorder() override {
        if (m_resumed)
            join();
    }

    void start() {
        m_released = true;
        m_resumed = true;
        resume();
    }

    std::vector<std::string> steps; // read only after join()
    bool ranBeforeRelease = false;

protected:
    bool InitInstance() override {
        record("init", Throw::InInit);
        return m_initResult;
    }
    int Run() override {
        record("run", Throw::InRun);
        return 0;
    }
    int ExitInstance() override {
        record("exit", Throw::InExit);
        return 0;
    }

private:
    void record(const char* step, Throw here) {
        ranBeforeRelease = ranBeforeRelease || !m_released;
        steps.emplace_back(step);
        if (m_throw == here)
            throw std::runtime_error(step);
    }

    bool m_initResult;
    Throw m_throw;
    std::atomic<bool> m_released{false};
    bool m_resumed = false;
};

TEST(WorkerThread, StepsRunInOrderAfterResume) {
    const struct {
        bool initResult;
        Throw where;
        std::vector<std::string> steps;
    } cases[] = {
        {true, Throw::Nowhere, {"init", "run", "exit"}},
        {false, Throw::Nowhere, {"init", "exit"}},
        // An exception ends its step: the thread goes on to ExitInstance instead of ending the
        // program, and still counts as ended.
        {true, Throw::InInit, {"init", "exit"}},
        {true, Throw::InRun, {"init", "run", "exit"}},
        {true, Throw::InExit, {"init", "run", "exit"}},
    };
    for (const auto& c : cases) {
        Recorder worker(c.initResult, c.where);
        ASSERT_TRUE(worker.create());
        EXPECT_FALSE(worker.hasEnded());
        // A thread that ignored the suspension would show itself within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        worker.start();
        worker.join();
        EXPECT_TRUE(worker.hasEnded());
        EXPECT_FALSE(worker.ranBeforeRelease);
        EXPECT_EQ(worker.steps, c.steps);
    }
}

TEST(WorkerThread, NeverCreatedCountsAsEnded) {
    Recorder worker;
    EXPECT_TRUE(worker.hasEnded());
    worker.join(); // returns at once
    EXPECT_TRUE(worker.steps.empty());
}

TEST(WorkerThread, DestroyingASuspendedThreadRunsNoStep) {
    auto worker = std::make_unique<Recorder>();
    ASSERT_TRUE(worker->create());
    const std::vector<std::string>* steps = &worker->steps;
    EXPECT_TRUE(steps->empty());
    worker.reset(); // must not hang waiting for a resume that never comes
}

TEST(WorkerThread, SecondCreateIsRefused) {
    Recorder worker;
    ASSERT_TRUE(worker.create());
    EXPECT_FALSE(worker.create());
    worker.start();
    worker.join();
    EXPECT_EQ(worker.steps, (std::vector<std::string>{"init", "run", "exit"}));
}

// hasEnded() is what the main window polls before destroying a loader: it must not turn true
// while a step still runs.
TEST(WorkerThread, HasEndedOnlyAfterExitInstanceReturned) {
    struct Gated : WorkerThread {
        std::mutex m;
        std::condition_variable cv;
        bool inExit = false;
        bool mayLeave = false;
        int ExitInstance() override {
            std::unique_lock lock(m);
            inExit = true;
            cv.notify_all();
            cv.wait(lock, [this] { return mayLeave; });
            return 0;
        }
    } worker;
    ASSERT_TRUE(worker.create());
    worker.resume();
    {
        std::unique_lock lock(worker.m);
        worker.cv.wait(lock, [&] { return worker.inExit; });
        EXPECT_FALSE(worker.hasEnded());
        worker.mayLeave = true;
    }
    worker.cv.notify_all();
    worker.join();
    EXPECT_TRUE(worker.hasEnded());
}

} // namespace
