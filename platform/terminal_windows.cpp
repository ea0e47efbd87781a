#include "platform/terminal.h"

#include <windows.h>

namespace kopra::platform {

// A console answers GetConsoleMode; a pipe or a file does not.
bool standard_error_is_terminal() {
    DWORD mode = 0;
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace kopra::platform
