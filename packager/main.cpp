// KOPRA: packs the theme folders "0" to "9" of the current folder (or of the
// folder named on the command line) into Index.bin and one Theme.bin per
// theme, then packs each with ORB_ZIP. KOPRA --help tells the options.

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "packager/command_line.h"
#include "platform/cleanup.h"
#include "platform/process.h"
#include "platform/terminal.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    kopra::platform::install_interrupt_cleanup();
    std::unique_ptr<kopra::platform::ProcessLauncher> launcher = kopra::platform::make_os_launcher();
    kopra::ZipTools tools{*launcher,
                          kopra::platform::find_program("ORB_ZIP", kopra::platform::executable_dir()),
                          std::cerr};
    std::error_code ec;
    fs::path working_folder = fs::current_path(ec);
    if (ec) working_folder.clear();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kopra::run_command_line(args, working_folder, std::cout, std::cerr, tools,
                                   kopra::platform::standard_error_is_terminal());
}
