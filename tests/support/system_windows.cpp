// The Windows side of the test support: output read back as text mode reads
// it, named pipes (none in the file system), the user's rights.

#include "support/test_support.h"

namespace kopra::test {

// Each CR LF becomes a line feed. (The launcher tests check the CR LF bytes
// themselves.)
std::string as_text(std::string raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

bool make_fifo(const fs::path&) { return false; }

// File permissions here do not keep the owner from reading a file.
bool running_as_root() { return true; }

}  // namespace kopra::test
