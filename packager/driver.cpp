#include "packager/driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <thread>
#include <system_error>
#include <utility>
#include <vector>

#include "packager/discovery.h"
#include "packager/loading.h"
#include "packager/theme_files.h"
#include "packager/theme_match.h"
#include "packager/warnings.h"
#include "platform/file.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

void report(Console& console, const Error& error) {
    console.err << error.to_line(console::PROGRAM_NAME) << '\n';
}

void warn_all(Console& console, RunState& state, std::vector<Error>&& warnings) {
    for (Error& warning : warnings) {
        console.err << warning.to_line(console::WARNING_REPORTER) << '\n';
        state.warnings.push_back(std::move(warning));
    }
}

// Theme N's own files that cannot be read are warned about; ambiguous names
// fail the build, each folder and name once.
void report_own_files(Console& console, RunState& state, std::vector<OwnFile>&& notes) {
    std::vector<Error> warnings;
    for (OwnFile& note : notes) {
        if (note.kind == OwnFile::Kind::unreadable) {
            warnings.emplace_back(ErrorKind::io, fill_text(console::UNREADABLE_OWN, note.reason.c_str()),
                                  note.path.string());
            continue;
        }
        std::string names;
        for (const fs::path& name : note.candidates) {
            names += (names.empty() ? "\"" : ", \"") + platform::narrow_name(name) + "\"";
        }
        Error failure(ErrorKind::format,
                      fill_text(console::AMBIGUOUS_NAME, platform::narrow_name(note.wanted).c_str(),
                                names.c_str()),
                      note.path.string());
        const bool reported = std::any_of(
            state.load_failures.begin(), state.load_failures.end(),
            [&](const Error& e) { return e.path == failure.path && e.message == failure.message; });
        if (!reported) {
            report(console, failure);
            state.load_failures.push_back(std::move(failure));
        }
    }
    warn_all(console, state, std::move(warnings));
}

}  // namespace

void print_banner(Console& console) {
    console.out << console::BANNER_RULE << console::BANNER_TITLE << console::BANNER_RULE;
}

void init_settings(RunState& state) {
    state.theme_count = 0;
    state.loaded = 0;
    state.compress = 1;
    state.zip = 1;
}

void load_themes(RunState& state, const fs::path& working_folder, Console& console,
                 bool warning_scan) {
    if (working_folder.empty() || !working_folder.is_absolute()) {
        report(console, Error(ErrorKind::io, console::WORKING_FOLDER_UNKNOWN));
        console.out << console::NO_THEME_FOLDER;
        return;
    }
    state.working_folder = working_folder;
    state.theme_count = discover_themes(state.working_folder, state.present);
    if (state.theme_count == 0) {
        console.out << console::NO_THEME_FOLDER;
        return;
    }
    if (!state.present[0]) {
        report(console, Error(ErrorKind::io, console::PATTERN_MISSING,
                              (state.working_folder / theme_number_text(0)).string()));
    }

    // Every list is built before any is loaded or released: each other
    // theme's list is made from theme 0's.
    for (int n = 0; n < THEME_SLOTS; ++n) {
        const auto slot = static_cast<size_t>(n);
        if (!state.present[slot]) continue;
        state.image_lists[slot] = ImageList{};
        if (n == 0) {
            // A folder that cannot be listed would leave its pictures out of
            // every theme: it stops the build like a picture that fails.
            std::vector<Error> problems;
            list_theme_tree(state.image_lists[slot], state.working_folder, n, &problems,
                            state.picture.modern);
            for (Error& problem : problems) {
                report(console, problem);
                state.load_failures.push_back(std::move(problem));
            }
        } else {
            std::vector<OwnFile> notes;
            mirror_theme_list(state.image_lists[slot], state.working_folder, n,
                              state.image_lists[0], &notes);
            report_own_files(console, state, std::move(notes));
        }
    }
    if (warning_scan) {
        std::vector<Error> warnings;
        scan_theme_folders(state.working_folder, state.present, warnings, state.picture.modern);
        warn_all(console, state, std::move(warnings));
    }

    // Themes load independently of one another, so they load side by side
    // (one worker per processor, at most one per theme); what they met is
    // reported afterwards in slot order, exactly as a one-by-one load would:
    // every picture that failed, each theme's in list order.
    std::vector<size_t> slots;
    for (size_t slot = 0; slot < THEME_SLOTS; ++slot) {
        if (state.present[slot]) slots.push_back(slot);
    }
    std::array<std::vector<Error>, THEME_SLOTS> failures{};
    std::atomic<size_t> next{0};
    auto load_some = [&] {
        for (size_t i; (i = next.fetch_add(1)) < slots.size();) {
            const size_t slot = slots[i];
            state.group_tables[slot] = GroupTable{};
            try {
                load_theme_pictures(state.image_lists[slot], state.group_tables[slot],
                                    state.compress, state.picture, &failures[slot]);
            } catch (const std::exception&) {
                failures[slot].emplace_back(ErrorKind::limit, console::OUT_OF_MEMORY,
                                            state.image_lists[slot].directory.string());
            }
        }
    };
    const size_t workers =
        std::min<size_t>(slots.size(), std::max(1u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> helpers;
        for (size_t k = 1; k < workers; ++k) helpers.emplace_back(load_some);
        load_some();
    }

    for (size_t slot : slots) {
        for (Error& failure : failures[slot]) {
            // Theme 0's file stands in for every theme that lacks its own, so
            // one bad file can stop several themes: it is reported once.
            const bool reported = std::any_of(
                state.load_failures.begin(), state.load_failures.end(), [&](const Error& e) {
                    return e.path == failure.path && e.message == failure.message;
                });
            if (!reported) {
                report(console, failure);
                state.load_failures.push_back(std::move(failure));
            }
        }
        free_image_list(state.image_lists[slot]);
    }
    if (warning_scan) {
        std::vector<Error> warnings;
        check_index_names(state.group_tables[0], warnings);
        check_picture_sizes(state.group_tables, state.present, warnings);
        warn_all(console, state, std::move(warnings));
    }
    state.loaded = 1;
}

int build_theme_files(RunState& state, ZipTools& tools, Console& console) {
    if (!state.loaded) {
        console.out << console::NOTHING_LOADED;
        return EXIT_FAILED;
    }
    for (int n = 0; n < THEME_SLOTS; ++n) {
        const auto slot = static_cast<size_t>(n);
        if (state.present[slot] && state.group_tables[slot].count() == 0) {
            console.out << console::NO_PICTURES;
            return EXIT_FAILED;
        }
    }
    // A theme whose loading stopped early would be written shorter than the
    // others; nothing is written while any picture or folder failed.
    if (!state.load_failures.empty() || (state.strict && !state.warnings.empty())) {
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    Error failure;
    if (!write_theme_files(state.group_tables, state.present, state.working_folder,
                           state.compress, &failure)) {
        if (!failure.message.empty()) report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    if (!state.zip) {
        console.out << console::BIN_CREATED;
        return EXIT_OK;
    }
    const char* level = state.max_level ? MAX_LEVEL_OPTION : COMPRESS_LEVEL_OPTION;
    if (zip_theme_files(state.present, state.working_folder, tools, level)) {
        console.out << console::ZIP_CREATED;
        return EXIT_OK;
    }
    console.out << console::ZIP_FAILED;
    return EXIT_FAILED;
}

void print_closing_line(Console& console) { console.out << console::CLOSING_LINE; }

int run_packager(const fs::path& working_folder, std::ostream& out, std::ostream& err,
                 ZipTools& tools, const RunOptions& options) {
    Console console{out, err};
    fs::path folder;
    if (!working_folder.empty()) {
        std::error_code ec;
        folder = fs::absolute(working_folder, ec).lexically_normal();
        if (ec) folder.clear();
        // "/work/x/" and "/work/x" are one folder; paths are built without
        // the trailing separator.
        if (!folder.empty() && !folder.has_filename() && folder.has_relative_path()) {
            folder = folder.parent_path();
        }
    }

    RunState state;
    print_banner(console);
    init_settings(state);
    if (!options.zip) state.zip = 0;
    if (!options.compress) state.compress = 0;
    state.strict = options.strict ? 1 : 0;
    state.picture = options.picture;
    state.max_level = options.max_level ? 1 : 0;
    load_themes(state, folder, console, options.warning_scan);
    const int status = build_theme_files(state, tools, console);
    print_closing_line(console);
    if (!state.warnings.empty()) {
        const auto count = static_cast<unsigned>(state.warnings.size());
        std::string line = count == 1 ? std::string(console::ONE_WARNING)
                                       : fill_text(console::WARNING_COUNT, count);
        if (state.strict) line += console::STRICT_NOTE;
        err << console::WARNING_REPORTER << ": " << line << '\n';
    }
    out.flush();
    err.flush();
    return status;
}

}  // namespace kopra
