// The POSIX side of the test support: running a program through /bin/sh,
// which sets the working folder and the variables and redirects the
// streams; named pipes; the user's rights.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "support/test_support.h"

namespace kopra::test {

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const std::string& env_prefix) {
    TempDir capture;
    std::string cmd = "cd " + shell_quote(cwd.string()) + " && " + env_prefix + " " +
                      shell_quote(program.string());
    for (const auto& a : args) cmd += " " + shell_quote(a);
    cmd += " </dev/null >" + shell_quote((capture / "out").string()) + " 2>" +
           shell_quote((capture / "err").string());
    int raw = std::system(cmd.c_str());
    RunResult r;
    if (raw != -1 && WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
    r.out = read_text(capture / "out");
    r.err = read_text(capture / "err");
    return r;
}

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace kopra::test
