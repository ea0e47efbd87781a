// KOPRA_VIEW: checks, lists and previews a packed theme set.

#include <iostream>
#include <string>
#include <vector>

#include "platform/cleanup.h"
#include "viewer/viewer.h"

int main(int argc, char** argv) {
    kopra::platform::install_interrupt_cleanup();
    std::vector<std::string> args(argv + 1, argv + argc);
    return kopra::viewer::run_viewer(args, std::cout, std::cerr);
}
