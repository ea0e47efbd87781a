#pragma once
// Whether a program's standard error is a terminal that a person watches
// (not a pipe, a file or a log), for output meant only for that person.

namespace kopra::platform {

// True when standard error is a terminal (a console on Windows).
bool standard_error_is_terminal();

}  // namespace kopra::platform
