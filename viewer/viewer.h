#pragma once
// The KOPRA_VIEW program as a function: parses the command line, checks the
// set, prints the summary and writes the requested output.

#include <ostream>
#include <string>
#include <vector>

namespace kopra::viewer {

inline constexpr int EXIT_SOUND = 0;
inline constexpr int EXIT_FAULT = 1;  // the set is not sound, or output could not be written
inline constexpr int EXIT_USAGE = 2;

// `args` are the command line's arguments after the program name. The
// summary goes to `out`, faults and usage to `err`. Returns the exit status.
int run_viewer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kopra::viewer
