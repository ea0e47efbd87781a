#pragma once
// A launcher that plays ORB_ZIP's part in KOPRA's tests with the packed-file
// library, so that hand-offs run without starting a program.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/packed_file.h"
#include "platform/process.h"
#include "support/test_support.h"

namespace kopra::test {

// Packs each started file at level 9 beside it and exits with the
// compressor's success status (1); the files named in `refuse` exit with its
// failure status (0) and write nothing.
class PackingLauncher : public platform::ProcessLauncher {
public:
    std::set<std::string> refuse;      // as started, "/" separators
    std::vector<std::string> started;  // every file started, "/" separators

    int start(const std::filesystem::path&, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir, Error&, const platform::LaunchOptions&) override {
        started.push_back(std::filesystem::path(args.back()).generic_string());
        sources_.push_back(working_dir / args.back());
        return static_cast<int>(sources_.size() - 1);
    }
    platform::ProcessOutcome wait(int handle) override {
        platform::ProcessOutcome outcome;
        outcome.exited = true;
        outcome.exit_status = 0;
        if (refuse.count(started.at(static_cast<size_t>(handle)))) return outcome;
        const std::filesystem::path source = sources_.at(static_cast<size_t>(handle));
        std::vector<uint8_t> packed;
        if (Error error; !pack_buffer(read_file(source), 9, packed, error)) return outcome;
        std::filesystem::path target = source;
        target += PACKED_SUFFIX;
        write_file(target, packed);
        outcome.exit_status = 1;
        return outcome;
    }

private:
    std::vector<std::filesystem::path> sources_;
};

}  // namespace kopra::test
