// Running a program for a test on POSIX systems: through /bin/sh, which
// sets the working folder and the variables and redirects the streams.

#include <sys/wait.h>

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

}  // namespace kopra::test
