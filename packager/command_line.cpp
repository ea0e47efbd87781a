#include "packager/command_line.h"

#include <charconv>
#include <sstream>
#include <string_view>
#include <utility>

#include "packager/budget.h"
#include "packager/output_guard.h"
#include "platform/file.h"
#include "platform/file_system.h"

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

struct Reading;

// An option that takes a value: "--name VALUE" or "--name=VALUE" ("-j N"
// or "-jN" for the short one). `read` takes the value; false when reading
// ends there. `missing` is the reason when no value follows, its %s the
// option's name.
struct ValueOption {
    const char* name;
    bool (*read)(Reading&, const std::string& name, const std::string& value);
    const char* missing;
};

// What reading the arguments has met so far.
struct Reading {
    CommandLine line;
    bool have_folder = false;
    bool options_end = false;               // "--" was met: the rest is the folder
    const ValueOption* value_next = nullptr;  // the option whose value is the next argument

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

// The matte colour, RRGGBB.
bool read_matte(Reading& r, const std::string&, const std::string& colour) {
    r.line.options.picture.matte = parse_matte(colour);
    return r.line.options.picture.matte ? true : r.wrong(format_text(console::MATTE_WRONG, colour.c_str()));
}

// The budget, SIZE. False when reading ends here.
bool read_budget(Reading& r, const std::string&, const std::string& size) {
    r.line.options.budget = parse_budget(size);
    return r.line.options.budget ? true : r.wrong(format_text(console::BUDGET_WRONG, size.c_str()));
}

// The output folder; whether it is one is checked once every argument is read.
bool read_output(Reading& r, const std::string& name, const std::string& folder) {
    if (folder.empty()) return r.wrong(format_text(console::OUTPUT_MISSING, name.c_str()));
    r.line.options.output_folder = platform::path_from_argument(folder);
    return true;
}

bool read_depfile(Reading& r, const std::string& name, const std::string& file) {
    if (file.empty()) return r.wrong(format_text(console::DEPFILE_MISSING, name.c_str()));
    r.line.options.depfile = platform::path_from_argument(file);
    return true;
}

// The number of jobs: decimal digits only, 1 or more.
bool read_jobs(Reading& r, const std::string& name, const std::string& number) {
    unsigned jobs = 0;
    const char* end = number.data() + number.size();
    const auto [stop, ec] = std::from_chars(number.data(), end, jobs);
    const bool digits_only = !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
    if (!digits_only || ec != std::errc() || stop != end || jobs < 1) {
        return r.wrong(format_text(console::JOBS_WRONG, name.c_str(), number.c_str()));
    }
    r.line.options.jobs = jobs;
    return true;
}

constexpr ValueOption VALUE_OPTIONS[] = {
    {"--matte", read_matte, console::MATTE_MISSING},
    {"--output", read_output, console::OUTPUT_MISSING},
    {"--depfile", read_depfile, console::DEPFILE_MISSING},
    {"--jobs", read_jobs, console::JOBS_MISSING},
    {"-j", read_jobs, console::JOBS_MISSING},
    {"--budget", read_budget, console::BUDGET_MISSING},
};

// One option: an argument that starts with "-", before "--". False when
// reading ends here (--help, --version or a wrong option).
bool read_option(Reading& r, const std::string& arg) {
    if (arg == "--") {
        r.options_end = true;
        return true;
    }
    if (arg == "--help") return r.end_with(CommandLine::Action::help);
    if (arg == "--version") return r.end_with(CommandLine::Action::version);
    if (arg == "--quiet") {
        r.line.quiet = true;
        return true;
    }
    for (const Switch& option : SWITCHES) {
        if (arg == option.name) {
            option.set(r.line.options);
            return true;
        }
    }
    for (const ValueOption& option : VALUE_OPTIONS) {
        const std::string_view name = option.name;
        if (arg == name) {
            r.value_next = &option;
            return true;
        }
        // "--name=VALUE"; the short option takes its value right after it.
        const std::string joined = name.starts_with("--") ? std::string(name) + "=" : std::string(name);
        if (arg.starts_with(joined)) return option.read(r, option.name, arg.substr(joined.size()));
    }
    return r.wrong(format_text(console::UNKNOWN_OPTION, arg.c_str()));
}

// One argument. False when reading ends here.
bool read_argument(Reading& r, const std::string& arg) {
    if (const ValueOption* option = r.value_next) {
        r.value_next = nullptr;
        return option->read(r, option->name, arg);
    }
    if (!r.options_end && arg.size() > 1 && arg[0] == '-') return read_option(r, arg);
    if (r.have_folder) return r.wrong(format_text(console::SECOND_FOLDER, arg.c_str()));
    r.line.folder = platform::path_from_argument(arg);
    r.have_folder = true;
    return true;
}

// What can be checked only once every argument is read.
void check_arguments(Reading& r) {
    if (r.value_next) {
        r.wrong(format_text(r.value_next->missing, r.value_next->name));
        return;
    }
    if (r.line.options.picture.matte && !r.line.options.picture.modern) {
        r.wrong(console::MATTE_WITHOUT_MODERN);
        return;
    }
    platform::FileSystem& files = platform::file_system();
    platform::FileStatus status;
    Error unused;  // what cannot be looked at is taken as no folder
    const fs::path& output = r.line.options.output_folder;
    if (!output.empty() && files.status(output, status, unused) && status.exists && !status.is_folder) {
        r.wrong("--output " + output.string() + ": " + console::NOT_A_FOLDER);
        return;
    }
    if (!r.have_folder) return;
    if (r.line.folder.empty() || !files.status(r.line.folder, status, unused) || !status.is_folder) {
        const std::string shown = r.line.folder.empty() ? "\"\"" : r.line.folder.string();
        r.wrong(shown + ": " + console::NOT_A_FOLDER);
    }
}

// An output that would write over or into what the run reads or writes,
// or a --depfile whose folder is not there, makes the command line wrong.
// `folder`: the folder being packed.
void check_outputs(CommandLine& line, const fs::path& folder) {
    const RunOptions& options = line.options;
    if (line.action != CommandLine::Action::run || (options.output_folder.empty() && options.depfile.empty())) return;
    const SetPlaces places(options.output_folder.empty() ? folder : options.output_folder, folder);
    auto wrong = [&](const char* option, const fs::path& path, const std::string& reason) {
        line.action = CommandLine::Action::wrong;
        line.problem = std::string(option) + " " + path.string() + ": " + reason;
    };
    // The output folder itself takes the set; only the theme folders are out of bounds.
    if (!options.output_folder.empty() && places.touched_by(options.output_folder) == Trespass::theme_folder) {
        return wrong("--output", options.output_folder, console::IN_THEME_FOLDER);
    }
    if (options.depfile.empty()) return;
    switch (places.touched_by(options.depfile, true)) {
        case Trespass::set_file: return wrong("--depfile", options.depfile, console::NAMES_SET_FILE);
        case Trespass::theme_folder: return wrong("--depfile", options.depfile, console::IN_THEME_FOLDER);
        case Trespass::picture: return wrong("--depfile", options.depfile, console::NAMES_PICTURE);
        case Trespass::none: break;
    }
    // The output folder is made by the run, so a dependency file may lie in
    // it before it is there.
    const fs::path parent = options.depfile.parent_path();
    if (parent.empty() || (!options.output_folder.empty() &&
                           platform::same_place(platform::place_of(parent), platform::place_of(options.output_folder)))) {
        return;
    }
    platform::FileStatus status;
    Error unused;  // what cannot be looked at is taken as no folder
    const bool looked = platform::file_system().status(parent, status, unused);
    if (!looked || !status.exists) {
        wrong("--depfile", options.depfile, format_text(console::DEPFILE_FOLDER_MISSING, parent.string().c_str()));
    } else if (!status.is_folder) {
        wrong("--depfile", options.depfile, format_text(console::DEPFILE_FOLDER_NOT_FOLDER, parent.string().c_str()));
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
                     std::ostream& out, std::ostream& err, ZipTools& tools, bool err_is_terminal) {
    CommandLine line = parse_command_line(args);
    check_outputs(line, line.folder.empty() ? current_folder : line.folder);
    line.options.progress = err_is_terminal && !line.quiet;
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
    const fs::path& folder = line.folder.empty() ? current_folder : line.folder;
    if (!line.quiet) return run_packager(folder, out, err, tools, line.options);
    // The console lines are held back and shown only when the run fails.
    std::ostringstream held;
    const int status = run_packager(folder, held, err, tools, line.options);
    if (status != EXIT_OK) {
        out << held.str();
        out.flush();
    }
    return status;
}

}  // namespace kopra
