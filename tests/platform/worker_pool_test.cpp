// The worker pool: every task runs exactly once whatever number of threads
// can be started, a thread that cannot be started is reported as an Error,
// and what a task throws reaches the caller instead of ending the program.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/worker_pool.h"

namespace kopra::test {
namespace {

// A starter that starts `allowed` threads, then fails like a system out of
// threads; it puts the system's starter back when it goes.
class LimitedStarter {
public:
    explicit LimitedStarter(int allowed) : allowed_(allowed) {
        platform::set_thread_starter([this](std::function<void()> work, std::thread& thread, Error& error) {
            ++asked_;
            if (allowed_-- <= 0) {
                error = Error(ErrorKind::process, "cannot start a worker thread: Resource temporarily unavailable");
                return false;
            }
            return platform::start_system_thread(std::move(work), thread, error);
        });
    }
    ~LimitedStarter() { platform::set_thread_starter({}); }
    int asked() const { return asked_; }

private:
    int allowed_;
    int asked_ = 0;
};

TEST(WorkerPool, EveryTaskRunsOnceWhateverThreadsStart) {
    const struct {
        int allowed;      // threads the starter gives
        bool with_first;  // the calling thread runs `first` before the tasks
    } cases[] = {{0, false}, {1, false}, {100, false}, {0, true}, {2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "allowed " << c.allowed << ", first " << c.with_first);
        LimitedStarter starter(c.allowed);
        std::vector<std::atomic<int>> runs(50);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> first_ran{false};
        std::atomic<int> on_caller{0};
        std::function<void()> first;
        if (c.with_first) first = [&] { first_ran = std::this_thread::get_id() == caller; };
        const std::optional<Error> no_thread = platform::run_side_by_side(
            runs.size(),
            [&](size_t i) {
                ++runs[i];
                if (std::this_thread::get_id() == caller) ++on_caller;
            },
            4, first);
        for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
        EXPECT_EQ(first_ran.load(), c.with_first);
        // Four workers: three threads beside the caller, four with `first`.
        const int wanted = c.with_first ? 4 : 3;
        EXPECT_EQ(no_thread.has_value(), c.allowed < wanted);
        if (no_thread) {
            EXPECT_EQ(no_thread->kind, ErrorKind::process);
            EXPECT_NE(no_thread->message.find("cannot start a worker thread"), std::string::npos);
            EXPECT_EQ(starter.asked(), c.allowed + 1);  // no more tries after the first failure
        }
        if (c.allowed == 0) {
            EXPECT_EQ(on_caller.load(), 50);  // the calling thread did it all
        }
    }
}

// What a task throws is thrown again on the calling thread after every
// thread is joined; the other tasks still run.
TEST(WorkerPool, WhatATaskThrowsReachesTheCaller) {
    std::vector<std::atomic<int>> runs(20);
    EXPECT_THROW(platform::run_side_by_side(runs.size(),
                                            [&](size_t i) {
                                                ++runs[i];
                                                if (i == 7) throw std::runtime_error("task 7");
                                            },
                                            3),
                 std::runtime_error);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
}

TEST(WorkerPool, NoTaskNoThread) {
    LimitedStarter starter(100);
    EXPECT_FALSE(platform::run_side_by_side(0, [](size_t) { FAIL(); }).has_value());
    EXPECT_EQ(starter.asked(), 0);
}

}  // namespace
}  // namespace kopra::test
