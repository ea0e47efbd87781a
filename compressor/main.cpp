// ORB_ZIP's entry point: hands the command line to the run and returns its
// status (1 after success, 0 after a failure or the usage text).
#include <iostream>
#include <string>
#include <vector>

#include "compressor/orb_zip.h"
#include "platform/cleanup.h"

int main(int argc, char** argv) {
    kopra::platform::install_interrupt_cleanup();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const int status = kopra::compressor::run_orb_zip(args, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return status;
}
