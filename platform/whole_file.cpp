#include "platform/whole_file.h"

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/file.h"

namespace kopra::platform {

namespace fs = std::filesystem;

ReadFault read_whole_file(const fs::path& path, std::vector<uint8_t>& buffer, size_t& size, Error& error) {
    auto fail = [&](ReadFault fault, ErrorKind kind, std::string reason) {
        error = Error(kind, std::move(reason), path.string());
        return fault;
    };
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec) return fail(ReadFault::cannot_open, ErrorKind::io, ec.message());
    if (!fs::is_regular_file(status)) return fail(ReadFault::not_regular, ErrorKind::io, "not a regular file");

    FilePtr file = open_file(path, "rb");
    if (!file) return fail(ReadFault::cannot_open, ErrorKind::io, last_error_text());
    const uintmax_t length = fs::file_size(path, ec);
    if (ec) return fail(ReadFault::cannot_read, ErrorKind::io, ec.message());
    try {
        if (buffer.size() < length) buffer.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    } catch (const std::length_error&) {
        return fail(ReadFault::no_memory, ErrorKind::memory, "not enough memory to read the file");
    }
    size = static_cast<size_t>(length);
    if (size != 0 && std::fread(buffer.data(), 1, size, file.get()) != size) {
        return fail(ReadFault::cannot_read, ErrorKind::io,
                    std::ferror(file.get()) ? last_error_text() : std::string("it ends before its size"));
    }
    return ReadFault::none;
}

}  // namespace kopra::platform
