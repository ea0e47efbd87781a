#pragma once
// What a program does so that no temporary file of its outlives it.
//
// Every PendingFile registers its temporary file here while it exists. An
// interrupted run (Ctrl+C, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and
// closing the console) removes every registered file before it ends with the
// usual status for the interruption. A file-size limit (SIGXFSZ) becomes an
// ordinary write failure instead of ending the process, so the program's own
// failure path names the file and removes its temporary file.
//
// A run killed outright cannot clean up; its temporary names carry its
// process id, and a later run that writes into the same folder removes the
// temporary files of runs that are no longer running (see PendingFile).

#include <cstdint>
#include <filesystem>

namespace kopra::platform {

// Installs the interruption handlers and ignores SIGXFSZ. Called once at the
// start of each program's main, before any file is written.
void install_interrupt_cleanup();

// Registers a temporary file to be removed if the program is interrupted.
// Returns a slot number for unregister_temporary, or -1 when the path cannot
// be registered (then it is simply not removed on interruption).
int register_temporary(const std::filesystem::path& path);
// Forgets a registered file (it was committed or removed). A slot of -1 is
// ignored.
void unregister_temporary(int slot) noexcept;

// This process's id, and whether a process of that id is running now. A
// process that may exist but cannot be asked counts as running.
uint64_t current_process_id();
bool process_is_running(uint64_t pid);

}  // namespace kopra::platform
