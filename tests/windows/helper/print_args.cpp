// A child for the launcher tests: tells what it received. Standard output
// gets the current folder and each argument (argv[1..]) as hexadecimal
// bytes, one per line, so that blanks, quotes and backslashes survive
// untouched; standard error gets one line. The exit status is the number of
// arguments. With the single argument "--flood" it writes 1 MiB of output
// first, to show that a large output does not block the child.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--flood") == 0) {
        std::string line(1023, 'x');
        for (int i = 0; i < 1024; ++i) std::printf("%s\n", line.c_str());
    }
    std::error_code ec;
    std::printf("cwd=%s\n", std::filesystem::current_path(ec).string().c_str());
    for (int i = 1; i < argc; ++i) {
        std::printf("arg=");
        for (const char* p = argv[i]; *p; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
        std::printf("\n");
    }
    std::fprintf(stderr, "end of arguments\n");
    return argc - 1;
}
