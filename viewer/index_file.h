#pragma once
// The viewer's names for reading Index.bin and the frame of a Theme.bin: the
// model and its readers are format/theme_set.h's; these add the file's name
// to each fault, as the viewer reports it ("<file>: at offset N: <what>").

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"
#include "format/theme_set.h"

namespace kopra::viewer {

using IndexPicture = SetPicture;
using IndexGroup = SetGroup;
using IndexFile = SetLayout;

// Reads and checks the bytes of an Index.bin; `file` names it in the error.
// Returns true with `index` filled, or false with `error` (its message begins
// with "at offset N: ").
bool read_index(std::span<const uint8_t> bytes, const std::string& file, IndexFile& index,
                Error& error);

// Checks the header, the size and the end marker of a Theme.bin against the
// index. Returns true, or false with `error`.
bool check_theme_frame(std::span<const uint8_t> bytes, const IndexFile& index,
                       const std::string& file, Error& error);

// The error for a fault at `offset` of `file`: kind format, message
// "at offset N: what", and `offset` set to N.
Error fault_at(const std::string& file, uint64_t offset, const std::string& what);

}  // namespace kopra::viewer
