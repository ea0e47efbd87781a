#include "packager/driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <system_error>
#include <utility>
#include <vector>

#include "packager/depfile.h"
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

// Theme 0's file stands in for every theme that lacks its own, so one bad
// file (or one ambiguous name) can stop several themes: it is reported and
// kept once.
void report_failure_once(Console& console, RunState& state, Error&& failure) {
    const bool reported =
        std::any_of(state.load_failures.begin(), state.load_failures.end(),
                    [&](const Error& e) { return e.path == failure.path && e.message == failure.message; });
    if (reported) return;
    report(console, failure);
    state.load_failures.push_back(std::move(failure));
}

void warn_all(Console& console, RunState& state, std::vector<Error>&& warnings) {
    for (Error& warning : warnings) {
        console.err << warning.to_line(console::WARNING_REPORTER) << '\n';
        state.warnings.push_back(std::move(warning));
    }
}

Error ambiguous_name(const OwnFile& note) {
    std::string names;
    for (const fs::path& name : note.candidates) {
        names += (names.empty() ? "\"" : ", \"") + platform::narrow_name(name) + "\"";
    }
    return Error(ErrorKind::format,
                 fill_text(console::AMBIGUOUS_NAME, platform::narrow_name(note.wanted).c_str(), names.c_str()),
                 note.path.string());
}

// Theme N's own files that cannot be read are warned about; ambiguous names
// fail the build, each folder and name once.
void report_own_files(Console& console, RunState& state, std::vector<OwnFile>&& notes) {
    std::vector<Error> warnings;
    for (OwnFile& note : notes) {
        if (note.kind == OwnFile::Kind::unreadable) {
            warnings.emplace_back(ErrorKind::io, fill_text(console::UNREADABLE_OWN, note.reason.c_str()),
                                  note.path.string());
        } else {
            report_failure_once(console, state, ambiguous_name(note));
        }
    }
    warn_all(console, state, std::move(warnings));
}

// The working folder's theme folders. False when there is nothing to load:
// the working folder is unknown or holds no theme folder.
bool find_themes(RunState& state, const fs::path& working_folder, Console& console) {
    if (working_folder.empty() || !working_folder.is_absolute()) {
        report(console, Error(ErrorKind::io, console::WORKING_FOLDER_UNKNOWN));
        console.out << console::NO_THEME_FOLDER;
        return false;
    }
    state.working_folder = working_folder;
    state.theme_count = discover_themes(state.working_folder, state.present);
    if (state.theme_count == 0) {
        console.out << console::NO_THEME_FOLDER;
        return false;
    }
    if (!state.present[0]) {
        report(console, Error(ErrorKind::io, console::PATTERN_MISSING,
                              (state.working_folder / theme_number_text(0)).string()));
    }
    return true;
}

// Every list is built before any is loaded or released: each other theme's
// list is made from theme 0's.
void list_themes(RunState& state, Console& console) {
    for (int n = 0; n < THEME_SLOTS; ++n) {
        const auto slot = static_cast<size_t>(n);
        if (!state.present[slot]) continue;
        state.image_lists[slot] = ImageList{};
        if (n == 0) {
            // A folder that cannot be listed would leave its pictures out of
            // every theme: it stops the build like a picture that fails.
            std::vector<Error> problems;
            list_theme_tree(state.image_lists[slot], state.working_folder, n, problems, state.picture.modern);
            for (Error& problem : problems) {
                report(console, problem);
                state.load_failures.push_back(std::move(problem));
            }
        } else {
            std::vector<OwnFile> notes;
            mirror_theme_list(state.image_lists[slot], state.working_folder, n, state.image_lists[0], notes);
            report_own_files(console, state, std::move(notes));
        }
    }
}

using ThemeFailures = std::array<std::vector<Error>, THEME_SLOTS>;

// Loads one theme's pictures into its group table; what failed is added to
// `failures`. Nothing thrown on the way leaves the worker.
void load_one_theme(RunState& state, size_t slot, std::vector<Error>& failures) {
    state.group_tables[slot] = GroupTable{};
    try {
        load_theme_pictures(state.image_lists[slot], state.group_tables[slot], state.compress, state.picture,
                            failures, state.progress ? &state.progress->counts.pictures_loaded : nullptr);
    } catch (const std::exception& why) {
        failures.push_back(load_stopped(why, state.image_lists[slot].directory));
    }
}

// Themes load independently of one another, so they load side by side (one
// worker per processor, at most one per theme). Returns what each theme
// met, by slot.
ThemeFailures load_themes_side_by_side(RunState& state, const std::vector<size_t>& slots) {
    ThemeFailures failures{};
    std::atomic<size_t> next{0};
    auto load_some = [&] {
        for (size_t i; (i = next.fetch_add(1)) < slots.size();) {
            load_one_theme(state, slots[i], failures[slots[i]]);
        }
    };
    const size_t workers = std::min<size_t>(slots.size(), job_limit(state.jobs));
    {
        std::vector<std::jthread> helpers;  // joined at the end of this block
        for (size_t k = 1; k < workers; ++k) helpers.emplace_back(load_some);
        load_some();
    }
    return failures;
}

// What the loads met, reported in slot order exactly as a one-by-one load
// would: every picture that failed, each theme's in list order. Each list
// is released once reported.
void report_load_failures(RunState& state, const std::vector<size_t>& slots, ThemeFailures& failures,
                          Console& console) {
    for (size_t slot : slots) {
        for (Error& failure : failures[slot]) report_failure_once(console, state, std::move(failure));
        free_image_list(state.image_lists[slot]);
    }
}

std::vector<size_t> present_slots(const RunState& state) {
    std::vector<size_t> slots;
    for (size_t slot = 0; slot < THEME_SLOTS; ++slot) {
        if (state.present[slot]) slots.push_back(slot);
    }
    return slots;
}

// The outcome line of a run that must not write, or nullptr when it may:
// nothing was loaded, a present theme has no picture, or a picture or folder
// failed (a theme whose loading stopped early would be written shorter than
// the others), or a warning under --strict.
const char* refusal_before_writing(const RunState& state) {
    if (!state.loaded) return console::NOTHING_LOADED;
    for (size_t slot = 0; slot < THEME_SLOTS; ++slot) {
        if (state.present[slot] && state.group_tables[slot].count() == 0) return console::NO_PICTURES;
    }
    if (!state.load_failures.empty() || (state.strict && !state.warnings.empty())) {
        return console::CANNOT_WRITE;
    }
    return nullptr;
}

// "/work/x/" and "/work/x" are one folder: the absolute, normal path
// without the trailing separator; empty when it cannot be had.
fs::path absolute_folder(const fs::path& working_folder) {
    if (working_folder.empty()) return {};
    std::error_code ec;
    fs::path folder = fs::absolute(working_folder, ec).lexically_normal();
    if (ec) return {};
    if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

// Every folder the run lists and every picture file it reads, for the
// dependency file; taken while the lists are whole.
void note_inputs(RunState& state, const std::vector<size_t>& slots) {
    add_listed_folders(state.working_folder, state.present, *state.inputs);
    const fs::path pattern_folder = state.working_folder / theme_number_text(0);
    for (size_t slot : slots) {
        add_picture_files(state.image_lists[slot], slot == 0 ? fs::path() : pattern_folder, *state.inputs);
    }
}

// The files a run makes, under the output folder: the index first.
std::vector<fs::path> output_files(const RunState& state) {
    std::vector<fs::path> files;
    for (const fs::path& file : handoff_files(state.present)) {
        fs::path output = (state.output_folder.empty() ? state.working_folder : state.output_folder) / file;
        if (state.zip) output += PACKED_SUFFIX;
        files.push_back(std::move(output));
    }
    return files;
}

// The dependency file's text, made before any file is written so that a
// name it cannot hold stops the run like a picture that fails. False when
// it cannot be made (the failure is reported and kept).
bool prepare_depfile(RunState& state, std::string& text, Console& console) {
    Error failure;
    if (make_depfile_text(output_files(state), *state.inputs, native_path_style(), text, failure)) return true;
    report(console, failure);
    state.load_failures.push_back(std::move(failure));
    return false;
}

// The closing line of a run with warnings, after "KOPRA: warning: ".
std::string warning_count_line(const RunState& state) {
    const auto count = static_cast<unsigned>(state.warnings.size());
    std::string line =
        count == 1 ? std::string(console::ONE_WARNING) : fill_text(console::WARNING_COUNT, count);
    if (state.strict) line += console::STRICT_NOTE;
    return line;
}

}  // namespace

Error load_stopped(const std::exception& why, const fs::path& theme_folder) {
    if (dynamic_cast<const std::bad_alloc*>(&why)) {
        return Error(ErrorKind::memory, console::OUT_OF_MEMORY, theme_folder.string());
    }
    // Besides memory, what a load can throw comes from paths and names (a
    // file name the system cannot convert to text, on Windows).
    return Error(ErrorKind::io, fill_text(console::LOAD_STOPPED, why.what()), theme_folder.string());
}

void print_banner(Console& console) {
    console.out << console::BANNER_RULE << console::BANNER_TITLE << console::BANNER_RULE;
}

void init_settings(RunState& state) {
    state.theme_count = 0;
    state.loaded = false;
    state.compress = true;
    state.zip = true;
}

void load_themes(RunState& state, const fs::path& working_folder, Console& console,
                 bool warning_scan) {
    if (!find_themes(state, working_folder, console)) return;
    list_themes(state, console);
    if (warning_scan) {
        std::vector<Error> warnings;
        scan_theme_folders(state.working_folder, state.present, warnings, state.picture.modern);
        warn_all(console, state, std::move(warnings));
    }
    const std::vector<size_t> slots = present_slots(state);
    if (state.inputs) note_inputs(state, slots);
    if (state.progress) {
        for (size_t slot : slots) state.progress->counts.pictures_total += state.image_lists[slot].entries.size();
        if (state.zip) state.progress->counts.themes_total = slots.size();
        state.progress->show();
    }
    ThemeFailures failures = load_themes_side_by_side(state, slots);
    if (state.progress) state.progress->hide();
    report_load_failures(state, slots, failures, console);
    if (warning_scan) {
        std::vector<Error> warnings;
        check_index_names(state.group_tables[0], warnings);
        check_picture_sizes(state.group_tables, state.present, warnings);
        warn_all(console, state, std::move(warnings));
    }
    state.loaded = true;
}

int build_theme_files(RunState& state, ZipTools& tools, Console& console) {
    if (const char* refusal = refusal_before_writing(state)) {
        console.out << refusal;
        return EXIT_FAILED;
    }
    const fs::path& output_folder = state.output_folder.empty() ? state.working_folder : state.output_folder;
    Error failure;
    if (!write_theme_files(state.group_tables, state.present, state.working_folder, output_folder,
                           state.compress, failure)) {
        report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    if (!state.zip) {
        console.out << console::BIN_CREATED;
        return EXIT_OK;
    }
    const char* level = state.max_level ? MAX_LEVEL_OPTION : COMPRESS_LEVEL_OPTION;
    // While the progress line stands, the hand-off's own lines wait, and
    // follow once it is erased.
    std::ostringstream held;
    ZipTools handoff{tools.launcher, tools.compressor, state.progress ? held : tools.diagnostics};
    if (state.progress) state.progress->show();
    const bool zipped = zip_theme_files(state.present, output_folder, handoff, level, state.jobs,
                                        state.progress ? &state.progress->counts.themes_packed : nullptr);
    if (state.progress) {
        state.progress->hide();
        tools.diagnostics << held.str();
        tools.diagnostics.flush();
    }
    if (zipped) {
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
    RunState state;
    ProgressLine progress(err, options.progress);
    RunInputs inputs;
    print_banner(console);
    init_settings(state);
    state.zip = options.zip;
    state.compress = options.compress;
    state.strict = options.strict;
    state.picture = options.picture;
    state.max_level = options.max_level;
    state.jobs = options.jobs;
    if (options.progress) state.progress = &progress;
    const bool want_depfile = !options.depfile.empty();
    if (want_depfile) state.inputs = &inputs;
    load_themes(state, absolute_folder(working_folder), console, options.warning_scan);
    if (!options.output_folder.empty()) state.output_folder = absolute_folder(options.output_folder);
    std::string depfile_text;
    if (want_depfile && state.loaded) prepare_depfile(state, depfile_text, console);
    int status = build_theme_files(state, tools, console);
    if (want_depfile && status == EXIT_OK) {
        Error failure;
        if (!write_depfile(options.depfile, depfile_text, failure)) {
            report(console, failure);
            status = EXIT_FAILED;
        }
    }
    print_closing_line(console);
    if (!state.warnings.empty()) err << console::WARNING_REPORTER << ": " << warning_count_line(state) << '\n';
    out.flush();
    err.flush();
    return status;
}

}  // namespace kopra
