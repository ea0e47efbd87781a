// Running a program under test through the platform's own launcher, so that
// the tests start programs the way KOPRA starts ORB_ZIP.

#include "platform/process.h"
#include "support/test_support.h"

namespace kopra::test {

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const platform::Environment& environment) {
    RunResult r;
    // A bare name ("python3") is looked for on the PATH; the launcher takes
    // its program as it is.
    fs::path exe = program;
    if (!program.has_parent_path()) {
        exe = platform::find_program(program.string(), {});
        if (exe.empty()) {
            r.err = "run_program: " + program.string() + " is not on the PATH";
            return r;
        }
    }
    const auto launcher = platform::make_os_launcher();
    Error error;
    const int handle =
        launcher->start(exe, args, cwd, error, {.separate_error = true, .environment = environment});
    if (handle < 0) {
        r.err = "run_program: " + error.message;
        return r;
    }
    platform::ProcessOutcome outcome = launcher->wait(handle);
    if (outcome.exited) r.status = outcome.exit_status;
    r.out = as_text(std::move(outcome.output));
    r.err = as_text(std::move(outcome.error_output));
    return r;
}

}  // namespace kopra::test
