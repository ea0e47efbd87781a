#pragma once
// Starting helper programs and waiting for them, behind one small interface
// so that tests can replace the operating system with a fake that records
// every start and fails on demand. One source per operating system
// implements make_os_launcher(), executable_dir() and find_program().

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kopra::platform {

// What became of one started program.
struct ProcessOutcome {
    bool exited = false;  // false when waiting failed or the program was killed by a signal
    int exit_status = -1; // the program's exit status when exited
    std::string output;   // everything it wrote to standard output and standard error
};

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;

    // Starts `program` with `args` (argv[1..], passed as they are, never
    // through a shell) and `working_dir` as its current directory, with its
    // standard output and standard error captured. Returns a handle >= 0 to
    // wait on, or -1 with the reason in `error`. Does not wait.
    virtual int start(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& working_dir, std::string& error) = 0;

    // Waits for a started program to end and returns its outcome. Each
    // handle is waited for once.
    virtual ProcessOutcome wait(int handle) = 0;
};

// The launcher of the running operating system.
std::unique_ptr<ProcessLauncher> make_os_launcher();

// The folder that holds the running program's own executable (empty when it
// cannot be told).
std::filesystem::path executable_dir();

// Finds a program by its base name (".exe" is added on Windows): first in
// `beside` when that is not empty, then in the folders of PATH. Empty when
// it is found nowhere.
std::filesystem::path find_program(const std::string& name, const std::filesystem::path& beside);

}  // namespace kopra::platform
