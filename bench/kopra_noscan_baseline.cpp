// KOPRA without its warning scan: the same program in every other respect
// (command line, load, write, hand-off), but with no walk of the theme
// trees for unused or misnamed files and no checks of the loaded pictures.
// bench/warning_scan_bench.py times KOPRA's whole runs against this
// program's to measure what the scan costs.
//
//   kopra_noscan_baseline [--no-zip] [--raw] [FOLDER]

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "packager/command_line.h"
#include "platform/cleanup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    kopra::platform::install_interrupt_cleanup();
    std::unique_ptr<kopra::platform::ProcessLauncher> launcher = kopra::platform::make_os_launcher();
    kopra::ZipTools tools{*launcher,
                          kopra::platform::find_program("ORB_ZIP", kopra::platform::executable_dir()),
                          std::cerr};
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    kopra::CommandLine line = kopra::parse_command_line(args);
    if (line.action != kopra::CommandLine::Action::run) {
        std::cerr << "kopra_noscan_baseline: " << line.problem << "\n";
        return kopra::EXIT_USAGE;
    }
    std::error_code ec;
    const fs::path folder = line.folder.empty() ? fs::current_path(ec) : line.folder;
    line.options.warning_scan = false;
    return kopra::run_packager(folder, std::cout, std::cerr, tools, line.options);
}
