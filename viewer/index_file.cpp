/*
 * Wraps the format's readers of an index and of a theme file's frame so that any fault they return
 * is rebuilt by fault_at as a format error naming `file`, with the message "at offset N: what".
 */
#include "viewer/index_file.h"

namespace kopra::viewer {

namespace {

// A fault of the format's readers, named with the file it was found in.
Error in_file(const std::string& file, const Error& fault) {
    // A fault that carries no offset is reported at offset 0.
    return fault_at(file, fault.offset.value_or(0), fault.message);
}

}  // namespace

Error fault_at(const std::string& file, uint64_t offset, const std::string& what) {
    Error error(ErrorKind::format, "at offset " + std::to_string(offset) + ": " + what, file);
    error.offset = offset;
    return error;
}

bool read_index(std::span<const uint8_t> bytes, const std::string& file, IndexFile& index, Error& error) {
    if (decode_index(bytes, index, error)) return true;
    error = in_file(file, error);
    return false;
}

bool check_theme_frame(std::span<const uint8_t> bytes, const IndexFile& index, const std::string& file,
                       Error& error) {
    if (kopra::check_theme_frame(bytes, index, error)) return true;
    error = in_file(file, error);
    return false;
}

}  // namespace kopra::viewer
