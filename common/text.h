#pragma once
// Filling a message's `%s`, `%d` and `%u` parts: the one way the programs
// format text. The result is as long as the text needs; there is no buffer of
// fixed size to cut it.

#include <string>

#include <fmt/printf.h>

namespace kopra {

// printf-style filling of `format` with `args`; a `%s` takes a C string or a
// std::string.
template <class... Args>
std::string format_text(const char* format, const Args&... args) {
    return fmt::sprintf(format, args...);
}

}  // namespace kopra
