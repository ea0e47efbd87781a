// Starting programs and waiting for them on POSIX systems: posix_spawn, no
// shell. Each program's standard output and standard error go into one
// unlinked temporary file (or one each, when asked for separately), so a
// program that writes much can never block on a full pipe while the
// launcher waits for another; the files are read after the program ends.
// Standard input is /dev/null.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace kopra::platform {

namespace fs = std::filesystem;

namespace {

// A file descriptor that closes itself.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// posix_spawn's helper objects, destroyed with the scope.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

// An anonymous file for a child's output, closed on exec in every other
// child so that no child holds another's output open.
Fd make_capture_file(Error& error) {
    std::error_code ec;
    fs::path folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
    std::string name = (folder / "kopra-output-XXXXXX").string();
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        error = Error(ErrorKind::process,
                      "cannot create a file for the program's output: " + std::string(std::strerror(errno)));
        return Fd();
    }
    ::unlink(name.c_str());
    return Fd(fd);
}

// Reads `length` bytes from `at` (fewer when the file ends first).
void read_part(int fd, uint64_t at, uint64_t length, std::string& out) {
    if (::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) return;
    char buffer[65536];
    while (length > 0) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(std::min<uint64_t>(length, sizeof buffer)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        length -= static_cast<uint64_t>(n);
    }
}

// What the program wrote into its capture file, as kept_output keeps it.
std::string read_all(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return {};
    return kept_output(static_cast<uint64_t>(status.st_size),
                       [fd](uint64_t at, uint64_t count, std::string& out) { read_part(fd, at, count, out); });
}

// The launcher's own environment with `settings` laid over it, as
// "NAME=VALUE" texts. False, with the reason in `error`, for a name that is
// empty or holds "=".
bool make_environment(const Environment& settings, std::vector<std::string>& out, Error& error) {
    if (!check_variable_names(settings, error)) return false;
    for (char** entry = environ; *entry; ++entry) out.emplace_back(*entry);
    for (const auto& [name, value] : settings) {
        // Replaces the launcher's variable, or an earlier setting of the name.
        const std::string prefix = name + '=';
        std::erase_if(out, [&](const std::string& e) { return e.starts_with(prefix); });
        out.push_back(prefix + value);
    }
    return true;
}

class PosixLauncher final : public ProcessLauncher {
public:
    ~PosixLauncher() override {
        // Programs never waited for are still reaped, so none is left behind
        // as a zombie of a long-lived caller.
        for (auto& child : children_) {
            if (child.pid > 0) {
                int status = 0;
                while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
                }
            }
        }
    }

    int start(const fs::path& program, const std::vector<std::string>& args,
              const fs::path& working_dir, Error& error, const LaunchOptions& options) override {
        std::vector<std::string> environment;
        if (!options.environment.empty() && !make_environment(options.environment, environment, error)) {
            return -1;
        }
        Fd capture = make_capture_file(error);
        if (capture.get() < 0) return -1;
        Fd error_capture;
        if (options.separate_error) {
            error_capture = make_capture_file(error);
            if (error_capture.get() < 0) return -1;
        }
        const int error_fd = options.separate_error ? error_capture.get() : capture.get();

        SpawnActions spawn;
        // The child's own current directory; the launcher's stays as it is.
        if (int rc = posix_spawn_file_actions_addchdir_np(&spawn.actions, working_dir.c_str())) {
            error = Error(ErrorKind::process, std::strerror(rc));
            return -1;
        }
        if (posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) ||
            posix_spawn_file_actions_adddup2(&spawn.actions, capture.get(), STDOUT_FILENO) ||
            posix_spawn_file_actions_adddup2(&spawn.actions, error_fd, STDERR_FILENO)) {
            error = Error(ErrorKind::process, "cannot prepare the program's start");
            return -1;
        }

        std::string program_text = program.string();
        std::vector<std::string> words;
        words.reserve(args.size() + 1);
        words.push_back(program_text);
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);

        std::vector<char*> envp;
        if (!options.environment.empty()) {
            for (auto& e : environment) envp.push_back(e.data());
            envp.push_back(nullptr);
        }

        pid_t pid = -1;
        int rc = ::posix_spawn(&pid, program_text.c_str(), &spawn.actions, nullptr, argv.data(),
                               envp.empty() ? environ : envp.data());
        if (rc != 0) {
            error = Error(ErrorKind::process, "cannot start " + program_text + ": " + std::strerror(rc));
            return -1;
        }
        children_.push_back(Child{pid, std::move(capture), std::move(error_capture)});
        return static_cast<int>(children_.size() - 1);
    }

    ProcessOutcome wait(int handle) override { return wait_for(handle, nullptr); }

    ProcessOutcome wait_until(int handle, Deadline deadline) override { return wait_for(handle, &deadline); }

private:
    struct Child {
        pid_t pid;
        Fd output;
        Fd error_output;  // only when standard error is captured on its own
    };

    // Whether `pid` has ended, leaving it to be waited for.
    static bool has_ended(pid_t pid) {
        siginfo_t info{};
        return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    }

    // Waits for `pid` to end until `deadline`; false when it is still going
    // then. Sleeps on a process descriptor where the system has one, else
    // looks in growing steps (up to 20 ms).
    static bool ended_by(pid_t pid, Deadline deadline) {
#ifdef SYS_pidfd_open
        const Fd watch(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (watch.get() >= 0) {
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                pollfd fd{watch.get(), POLLIN, 0};
                const int r = ::poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), 60'000)));
                if (r > 0) return true;
                if (r < 0 && errno != EINTR) break;
            }
            return has_ended(pid);
        }
#endif
        auto step = std::chrono::microseconds(500);
        for (;;) {
            if (has_ended(pid)) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) return false;
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, deadline - now));
            step = std::min<std::chrono::microseconds>(step * 2, std::chrono::milliseconds(20));
        }
    }

    ProcessOutcome wait_for(int handle, const Deadline* deadline) {
        ProcessOutcome outcome;
        if (handle < 0 || static_cast<size_t>(handle) >= children_.size()) return outcome;
        Child& child = children_[static_cast<size_t>(handle)];
        if (child.pid <= 0) return outcome;  // waited for already
        if (deadline && !ended_by(child.pid, *deadline)) {
            ::kill(child.pid, SIGKILL);
            outcome.stopped_at_deadline = true;
        }
        int status = 0;
        pid_t r;
        do {
            r = ::waitpid(child.pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        child.pid = -1;
        std::string note;
        if (r > 0 && WIFEXITED(status)) {
            outcome.exited = true;
            outcome.exit_status = WEXITSTATUS(status);
        } else if (r > 0 && WIFSIGNALED(status) && !outcome.stopped_at_deadline) {
            note = "ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
        }
        outcome.output = read_all(child.output.get());
        child.output.reset();
        if (child.error_output.get() >= 0) {
            outcome.error_output = read_all(child.error_output.get()) + note;
            child.error_output.reset();
        } else {
            outcome.output += note;
        }
        return outcome;
    }

    std::vector<Child> children_;
};

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::unique_ptr<ProcessLauncher> make_os_launcher() { return std::make_unique<PosixLauncher>(); }

fs::path executable_dir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return self.parent_path();
}

fs::path find_program(const std::string& name, const fs::path& beside) {
    if (!beside.empty() && is_executable_file(beside / name)) return beside / name;
    const char* path = std::getenv("PATH");
    if (!path) return {};
    std::string_view rest(path);
    while (true) {
        size_t colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty element means the current directory; it is taken as an
        // absolute path so that a child started elsewhere still finds it.
        fs::path candidate = (folder.empty() ? fs::path(".") : fs::path(folder)) / name;
        if (is_executable_file(candidate)) {
            std::error_code ec;
            fs::path absolute = fs::absolute(candidate, ec);
            return ec ? candidate : absolute;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

}  // namespace kopra::platform
