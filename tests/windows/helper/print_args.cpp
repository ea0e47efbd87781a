// A child for the launcher tests: tells what it received. Standard output
// gets the current folder, each argument (argv[1..]) and the value of each
// KOPRA_PROBE variable that is set as hexadecimal bytes, one per line, so
// that blanks, quotes and backslashes survive untouched, and the number of
// bytes standard input held; standard error gets one line. The exit status
// is the number of arguments. With the single argument "--flood" it writes
// 1 MiB of output first, to show that a large output does not block the
// child.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

void print_hex(const char* text) {
    for (const char* p = text; *p; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--flood") == 0) {
        std::string line(1023, 'x');
        for (int i = 0; i < 1024; ++i) std::printf("%s\n", line.c_str());
    }
    std::error_code ec;
    std::printf("cwd=%s\n", std::filesystem::current_path(ec).string().c_str());
    for (int i = 1; i < argc; ++i) {
        std::printf("arg=");
        print_hex(argv[i]);
    }
    for (const char* name : {"KOPRA_PROBE", "KOPRA_PROBE_KEPT", "KOPRA_PROBE_NEW"}) {
        if (const char* value = std::getenv(name)) {
            std::printf("env:%s=", name);
            print_hex(value);
        }
    }
    size_t input = 0;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, stdin)) input += n;
    std::printf("input=%lu\n", static_cast<unsigned long>(input));
    std::fprintf(stderr, "end of arguments\n");
    return argc - 1;
}
