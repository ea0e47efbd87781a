// KOPRA: packs the theme folders "0" to "9" of the current folder into
// Index.bin and one Theme.bin per theme, then packs each with ORB_ZIP.
// Takes no arguments.

#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "packager/driver.h"
#include "platform/cleanup.h"
#include "platform/process.h"

int main() {
    namespace fs = std::filesystem;
    kopra::platform::install_interrupt_cleanup();
    std::unique_ptr<kopra::platform::ProcessLauncher> launcher = kopra::platform::make_os_launcher();
    kopra::ZipTools tools{*launcher,
                          kopra::platform::find_program("ORB_ZIP", kopra::platform::executable_dir()),
                          std::cerr};
    std::error_code ec;
    fs::path working_folder = fs::current_path(ec);
    if (ec) working_folder.clear();
    return kopra::run_packager(working_folder, std::cout, std::cerr, tools);
}
