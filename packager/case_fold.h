#pragma once
// Names compared as Windows compares them: upper-case folded, one code point
// at a time, by the simple Unicode upper-case mapping (upper_case_table.h).

#include <filesystem>
#include <string>
#include <string_view>

namespace kopra {

// The simple upper case of one code point; the code point itself when it
// has none, or when its upper case is several code points.
char32_t upper_case(char32_t c);

// A name's code points, each upper-case folded. `utf8` is read as UTF-8; a
// byte that does not start or continue a well-formed sequence stands for
// itself as a value above the Unicode range (0x110000 + the byte), so that
// it equals only the same byte in another name.
std::u32string fold_name(std::string_view utf8);

// The same for a file or folder name as the file system gives it (its own
// bytes on POSIX systems, UTF-16 on Windows).
std::u32string fold_file_name(const std::filesystem::path& name);

}  // namespace kopra
