#pragma once
// The one worker pool: a count of independent tasks run side by side on a
// few threads, the calling thread among them.
//
// A thread that cannot be started (no memory for its stack, a process limit)
// is an Error like any other: the pool goes on with the threads it has, the
// calling thread at least, so every task still runs exactly once. Nothing a
// task throws ends the program: the first such exception is thrown again on
// the calling thread once every thread has been joined.

#include <cstddef>
#include <functional>
#include <optional>
#include <thread>

#include "common/error.h"

namespace kopra::platform {

// Starts `thread` running `work`. False, with the reason in `error`, when no
// thread can be had.
using ThreadStarter = std::function<bool(std::function<void()> work, std::thread& thread, Error& error)>;

// The system's own: std::thread, whose failure to start is turned into an
// Error.
bool start_system_thread(std::function<void()> work, std::thread& thread, Error& error);

// The starter every pool uses from now on (tests give one that fails); an
// empty one puts back start_system_thread. Not for use while a pool runs.
void set_thread_starter(ThreadStarter starter);

// One worker per processor, at least one.
size_t processor_count();

// Runs task(i) once for every i in [0, count) on at most `max_workers`
// threads (0: processor_count()), the calling thread being one of them, and
// returns when all have ended. With `first`, the calling thread runs it
// before it joins in the tasks, while the other threads start on them (so
// `max_workers` other threads are started). Returns why a thread could not
// be started, if one could not; the tasks ran all the same.
std::optional<Error> run_side_by_side(size_t count, const std::function<void(size_t)>& task,
                                      size_t max_workers = 0, const std::function<void()>& first = {});

}  // namespace kopra::platform
