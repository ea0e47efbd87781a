#include "platform/cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/cleanup_common.h"

namespace kopra::platform {

namespace {

constexpr int INTERRUPTIONS[] = {SIGINT, SIGTERM, SIGHUP};

// Removes every registered temporary file, then ends the process by the same
// signal with its default action, so the parent sees the usual status.
extern "C" void on_interruption(int sig) {
    const int saved = errno;
    cleanup_table::remove_all([](const char* name) { ::unlink(name); });
    signal(sig, SIG_DFL);
    errno = saved;
    raise(sig);
}

}  // namespace

void install_interrupt_cleanup() {
    signal(SIGXFSZ, SIG_IGN);
    for (int sig : INTERRUPTIONS) {
        struct sigaction current {};
        // A signal ignored by whoever started us (nohup, a background job)
        // stays ignored.
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_interruption;
        sigemptyset(&action.sa_mask);
        for (int other : INTERRUPTIONS) sigaddset(&action.sa_mask, other);
        sigaction(sig, &action, nullptr);
    }
}

uint64_t current_process_id() { return static_cast<uint64_t>(::getpid()); }

bool process_is_running(uint64_t pid) {
    if (pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno != ESRCH;
}

}  // namespace kopra::platform
