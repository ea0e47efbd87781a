#pragma once
// The one error type of the tool chain: what kind of thing failed, a message
// that says exactly what, and the file it concerns (may be empty).
//
// Library code never prints. A call that can fail says so in its signature
// in one way only:
//
//   bool f(..., Error& error);   // true, or false with `error` set
//
// and the program's thin `main` turns the error into one console line.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kopra {

enum class ErrorKind {
    io,           // a file could not be opened, read, written, renamed or removed
    format,       // input bytes that do not follow their format
    unsupported,  // a well-formed input of a kind we do not convert
    limit,        // a size that cannot be held in the formats' fields
    process,      // a helper program could not be started or failed
    memory,       // not enough memory for what the input needs
    room,         // an output buffer the caller gave is too small for the result
    argument,     // a caller's argument outside what the call takes (e.g. a level)
};

struct Error {
    ErrorKind kind = ErrorKind::format;
    std::string message;  // what failed, e.g. "pixel array ends past the end of the file"
    std::string path;     // the file concerned, or empty
    std::optional<uint64_t> offset;  // where in the input a fault was found, when known

    Error() = default;
    Error(ErrorKind k, std::string msg, std::string p = {})
        : kind(k), message(std::move(msg)), path(std::move(p)) {}

    // "<program>: <path>: <message>" (the path part only when there is one).
    std::string to_line(const std::string& program) const {
        std::string line = program + ": ";
        if (!path.empty()) line += path + ": ";
        line += message;
        return line;
    }
};

}  // namespace kopra
