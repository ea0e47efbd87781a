#pragma once
// Text conversions of the Windows sources (included by them only).

#include <string>

namespace kopra::platform {

// Narrow text in the ANSI code page (the form a child's C runtime gives its
// narrow argv, and the form narrow_name returns) as wide text.
std::wstring ansi_to_wide(const std::string& text);

}  // namespace kopra::platform
