#include "packager/command_line.h"

#include <system_error>

#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

CommandLine parse_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    auto wrong = [&](std::string problem) {
        line.action = CommandLine::Action::wrong;
        line.problem = std::move(problem);
        return line;
    };
    bool have_folder = false;
    bool options_end = false;
    bool matte_next = false;  // the argument after --matte is its colour
    for (const std::string& arg : args) {
        if (matte_next) {
            matte_next = false;
            line.options.picture.matte = parse_matte(arg);
            if (!line.options.picture.matte) return wrong(fill_text(console::MATTE_WRONG, arg.c_str()));
            continue;
        }
        if (!options_end && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                options_end = true;
            } else if (arg == "--help") {
                line.action = CommandLine::Action::help;
                return line;
            } else if (arg == "--version") {
                line.action = CommandLine::Action::version;
                return line;
            } else if (arg == "--no-zip") {
                line.options.zip = false;
            } else if (arg == "--raw") {
                line.options.compress = false;
            } else if (arg == "--strict") {
                line.options.strict = true;
            } else if (arg == "--dither") {
                line.options.picture.dither = true;
            } else if (arg == "--modern") {
                line.options.picture.modern = true;
            } else if (arg == "--matte") {
                matte_next = true;
            } else if (arg.starts_with("--matte=")) {
                const std::string colour = arg.substr(8);
                line.options.picture.matte = parse_matte(colour);
                if (!line.options.picture.matte) return wrong(fill_text(console::MATTE_WRONG, colour.c_str()));
            } else if (arg == "--max") {
                line.options.max_level = true;
            } else {
                return wrong(fill_text(console::UNKNOWN_OPTION, arg.c_str()));
            }
            continue;
        }
        if (have_folder) return wrong(fill_text(console::SECOND_FOLDER, arg.c_str()));
        line.folder = platform::path_from_argument(arg);
        have_folder = true;
    }
    if (matte_next) return wrong(console::MATTE_MISSING);
    if (line.options.picture.matte && !line.options.picture.modern) return wrong(console::MATTE_WITHOUT_MODERN);
    if (have_folder) {
        std::error_code ec;
        if (line.folder.empty() || !fs::is_directory(line.folder, ec)) {
            const std::string shown = line.folder.empty() ? "\"\"" : line.folder.string();
            return wrong(shown + ": " + console::NOT_A_FOLDER);
        }
    }
    return line;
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
