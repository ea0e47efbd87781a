// The POSIX side of the test support: output read back as it is, named
// pipes, the user's rights.

#include <sys/stat.h>
#include <unistd.h>

#include "support/test_support.h"

namespace kopra::test {

std::string as_text(std::string raw) { return raw; }

bool make_fifo(const fs::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool running_as_root() { return ::geteuid() == 0; }

}  // namespace kopra::test
