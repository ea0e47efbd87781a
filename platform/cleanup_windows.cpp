#include "platform/cleanup.h"

#include <windows.h>

#include <csignal>

#include "platform/cleanup_common.h"

namespace kopra::platform {

namespace {

// Runs on a thread of its own when the console is interrupted or closed.
// Temporary files are opened so that they can be deleted while open: each is
// deleted now and disappears when the process ends.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            cleanup_table::remove_all([](const wchar_t* name) { DeleteFileW(name); });
            ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        default:
            return FALSE;
    }
}

}  // namespace

void install_interrupt_cleanup() { SetConsoleCtrlHandler(on_console_event, TRUE); }

uint64_t current_process_id() { return GetCurrentProcessId(); }

bool process_is_running(uint64_t pid) {
    if (pid == 0 || pid > 0xffffffffu) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

}  // namespace kopra::platform
