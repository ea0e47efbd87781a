#include "packager/command_line.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "packager/budget.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

// The options that only switch a setting.
struct Switch {
    const char* name;
    void (*set)(RunOptions&);
};
constexpr Switch SWITCHES[] = {
    {"--no-zip", [](RunOptions& o) { o.zip = false; }},
    {"--raw", [](RunOptions& o) { o.compress = false; }},
    {"--strict", [](RunOptions& o) { o.strict = true; }},
    {"--dither", [](RunOptions& o) { o.picture.dither = true; }},
    {"--modern", [](RunOptions& o) { o.picture.modern = true; }},
    {"--max", [](RunOptions& o) { o.max_level = true; }},
};

// What reading the arguments has met so far.
struct Reading {
    CommandLine line;
    bool have_folder = false;
    bool options_end = false;  // "--" was met: the rest is the folder
    bool matte_next = false;   // the argument after --matte is its colour
    bool budget_next = false;  // the argument after --budget is its size

    // Ends the reading with `problem`; returns false.
    bool wrong(std::string problem) {
        line.action = CommandLine::Action::wrong;
        line.problem = std::move(problem);
        return false;
    }
    // Ends the reading with `action` (help, version); returns false.
    bool end_with(CommandLine::Action action) {
        line.action = action;
        return false;
    }
};

// The matte colour, RRGGBB. False when reading ends here.
bool read_matte(Reading& r, const std::string& colour) {
    r.line.options.picture.matte = parse_matte(colour);
    return r.line.options.picture.matte ? true : r.wrong(format_text(console::MATTE_WRONG, colour.c_str()));
}

// The budget, SIZE. False when reading ends here.
bool read_budget(Reading& r, const std::string& size) {
    r.line.options.budget = parse_budget(size);
    return r.line.options.budget ? true : r.wrong(format_text(console::BUDGET_WRONG, size.c_str()));
}

// One option: an argument that starts with "-", before "--". False when
// reading ends here (--help, --version or a wrong option).
bool read_option(Reading& r, const std::string& arg) {
    if (arg == "--") {
        r.options_end = true;
        return true;
    }
    if (arg == "--help") return r.end_with(CommandLine::Action::help);
    if (arg == "--version") return r.end_with(CommandLine::Action::version);
    for (const Switch& option : SWITCHES) {
        if (arg == option.name) {
            option.set(r.line.options);
            return true;
        }
    }
    if (arg == "--matte") {
        r.matte_next = true;
        return true;
    }
    if (arg == "--budget") {
        r.budget_next = true;
        return true;
    }
    constexpr std::string_view budget_with_size = "--budget=";
    if (arg.starts_with(budget_with_size)) return read_budget(r, arg.substr(budget_with_size.size()));
    constexpr std::string_view matte_with_colour = "--matte=";
    if (arg.starts_with(matte_with_colour)) return read_matte(r, arg.substr(matte_with_colour.size()));
    return r.wrong(format_text(console::UNKNOWN_OPTION, arg.c_str()));
}

// One argument. False when reading ends here.
bool read_argument(Reading& r, const std::string& arg) {
    if (r.matte_next) {
        r.matte_next = false;
        return read_matte(r, arg);
    }
    if (r.budget_next) {
        r.budget_next = false;
        return read_budget(r, arg);
    }
    if (!r.options_end && arg.size() > 1 && arg[0] == '-') return read_option(r, arg);
    if (r.have_folder) return r.wrong(format_text(console::SECOND_FOLDER, arg.c_str()));
    r.line.folder = platform::path_from_argument(arg);
    r.have_folder = true;
    return true;
}

// What can be checked only once every argument is read.
void check_arguments(Reading& r) {
    if (r.matte_next) {
        r.wrong(console::MATTE_MISSING);
        return;
    }
    if (r.budget_next) {
        r.wrong(console::BUDGET_MISSING);
        return;
    }
    if (r.line.options.picture.matte && !r.line.options.picture.modern) {
        r.wrong(console::MATTE_WITHOUT_MODERN);
        return;
    }
    if (!r.have_folder) return;
    std::error_code ec;
    if (r.line.folder.empty() || !fs::is_directory(r.line.folder, ec)) {
        const std::string shown = r.line.folder.empty() ? "\"\"" : r.line.folder.string();
        r.wrong(shown + ": " + console::NOT_A_FOLDER);
    }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
    Reading r;
    for (const std::string& arg : args) {
        if (!read_argument(r, arg)) return r.line;
    }
    check_arguments(r);
    return r.line;
}

int run_command_line(const std::vector<std::string>& args, const fs::path& current_folder,
                     std::ostream& out, std::ostream& err, ZipTools& tools) {
    const CommandLine line = parse_command_line(args);
    switch (line.action) {
        case CommandLine::Action::help:
            out << console::USAGE;
            out.flush();
            return EXIT_OK;
        case CommandLine::Action::version:
            out << console::VERSION_LINE;
            out.flush();
            return EXIT_OK;
        case CommandLine::Action::wrong:
            err << console::PROGRAM_NAME << ": " << line.problem << '\n' << console::USAGE;
            err.flush();
            return EXIT_USAGE;
        case CommandLine::Action::run:
            break;
    }
    return run_packager(line.folder.empty() ? current_folder : line.folder, out, err, tools,
                        line.options);
}

}  // namespace kopra
