/*
 * Runs a count of tasks on several threads by handing out indexes from one shared atomic counter,
 * each thread, the caller included, taking the next index until they run out. Helper threads come
 * from a replaceable starter; when one cannot be started no more are tried, and the threads
 * already running, the caller among them, still take every index. The first exception any task or
 * `first` throws is kept under a lock and thrown again on the caller after every thread is joined.
 */
#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace kopra::platform {

namespace {

ThreadStarter& current_starter() {
    // A function-local static: set_thread_starter replaces it, and it starts as
    // start_system_thread.
    static ThreadStarter starter = start_system_thread;
    return starter;
}

}  // namespace

bool start_system_thread(std::function<void()> work, std::thread& thread, Error& error) {
    try {
        thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error& why) {
        error = Error(ErrorKind::process, std::string("cannot start a worker thread: ") + why.what());
    } catch (const std::bad_alloc&) {
        error = Error(ErrorKind::memory, "cannot start a worker thread: not enough memory");
    }
    return false;
}

void set_thread_starter(ThreadStarter starter) {
    current_starter() = starter ? std::move(starter) : ThreadStarter(start_system_thread);
}

// hardware_concurrency may return 0; the max makes that 1.
size_t processor_count() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<Error> run_side_by_side(size_t count, const std::function<void(size_t)>& task, size_t max_workers,
                                      const std::function<void()>& first) {
    std::atomic<size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    auto keep_failure = [&] {
        std::lock_guard lock(failure_lock);
        if (!failure) failure = std::current_exception();
    };
    auto work = [&]() noexcept {
        // fetch_add gives each index to exactly one thread; every thread leaves the loop once the
        // counter passes count.
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                task(i);
            } catch (...) {
                keep_failure();
            }
        }
    };

    const size_t workers = std::min(count, max_workers == 0 ? processor_count() : max_workers);
    // With `first` the caller is busy, so it starts one more helper; e.g. count 10 and max_workers
    // 4 give 3 helpers without `first` and 4 with it. A count of 0 gives none.
    const size_t helpers = first ? workers : (workers == 0 ? 0 : workers - 1);
    std::optional<Error> thread_failure;
    std::vector<std::thread> threads;
    try {
        // Reserving first keeps push_back from throwing after a thread has started, when that
        // thread would otherwise be left unjoined.
        threads.reserve(helpers);
    } catch (const std::bad_alloc&) {
        thread_failure = Error(ErrorKind::memory, "cannot start a worker thread: not enough memory");
    }
    for (size_t k = 0; k < helpers && !thread_failure; ++k) {
        std::thread thread;
        Error why;
        if (!current_starter()(work, thread, why)) {
            thread_failure = std::move(why);
            break;
        }
        threads.push_back(std::move(thread));  // room reserved above: cannot throw
    }
    if (first) {
        try {
            first();
        } catch (...) {
            keep_failure();
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
    // A task's exception goes before a thread's start failure, which is then not returned.
    if (failure) std::rethrow_exception(failure);
    return thread_failure;
}

}  // namespace kopra::platform
