#include "packager/driver.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "packager/budget.h"
#include "packager/depfile.h"
#include "packager/discovery.h"
#include "packager/loading.h"
#include "packager/set_commit.h"
#include "packager/theme_files.h"
#include "packager/theme_match.h"
#include "packager/warnings.h"
#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/worker_pool.h"

namespace kopra {

namespace fs = std::filesystem;

namespace {

void report(Console& console, const Error& error) {
    console.err << error.to_line(console::PROGRAM_NAME) << '\n';
}

// What the load step finds on the way, printed as it is found and kept.
class Findings {
public:
    explicit Findings(Console& console) : console_(console) {}

    // One ambiguous name can stand in the way of several pictures, and a
    // load stopped by the same cause says the same of its theme: each is
    // reported and kept once.
    void fail_once(Error&& failure) {
        const bool reported = std::any_of(failures.begin(), failures.end(), [&](const Error& e) {
            return e.path == failure.path && e.message == failure.message;
        });
        if (reported) return;
        report(console_, failure);
        failures.push_back(std::move(failure));
    }
    void fail(Error&& failure) {
        report(console_, failure);
        failures.push_back(std::move(failure));
    }
    void warn_all(std::vector<Error>&& found) {
        for (Error& warning : found) {
            console_.err << warning.to_line(console::WARNING_REPORTER) << '\n';
            warnings.push_back(std::move(warning));
        }
    }
    // Not a failure of the build: the work goes on with fewer threads.
    void note(const Error& problem) { report(console_, problem); }

    std::vector<Error> failures;  // folders and pictures that failed to load, in load order
    std::vector<Error> warnings;  // what the author should know, in the order found

private:
    Console& console_;
};

Error ambiguous_name(const OwnFile& note) {
    std::string names;
    for (const fs::path& name : note.candidates) {
        names += (names.empty() ? "\"" : ", \"") + platform::narrow_name(name) + "\"";
    }
    return Error(ErrorKind::format,
                 format_text(console::AMBIGUOUS_NAME, platform::narrow_name(note.wanted), names),
                 note.path.string());
}

// Theme N's own files that cannot be read are warned about; ambiguous names
// fail the build, each folder and name once.
void report_own_files(Findings& findings, std::vector<OwnFile>&& notes) {
    std::vector<Error> warnings;
    for (OwnFile& note : notes) {
        if (note.kind == OwnFile::Kind::unreadable) {
            warnings.emplace_back(ErrorKind::io, format_text(console::UNREADABLE_OWN, note.reason),
                                  note.path.string());
        } else {
            findings.fail_once(ambiguous_name(note));
        }
    }
    findings.warn_all(std::move(warnings));
}

// The working folder's theme folders into `themes`. False when there is
// nothing to load: the working folder is unknown or holds no theme folder.
bool find_themes(const fs::path& working_folder, Console& console, LoadedThemes& themes) {
    if (working_folder.empty() || !working_folder.is_absolute()) {
        report(console, Error(ErrorKind::io, console::WORKING_FOLDER_UNKNOWN));
        console.out << console::NO_THEME_FOLDER;
        return false;
    }
    themes.working_folder = working_folder;
    std::vector<Error> unreadable;
    themes.theme_count = discover_themes(working_folder, themes.present, &unreadable);
    if (themes.theme_count == 0) {
        // A folder that cannot be looked into shows no theme folder either:
        // the system's reason tells the two apart. Otherwise the line
        // names the folder that was looked in, as the outcome line does not.
        if (std::optional<Error> reason = unreadable_folder_reason(working_folder)) {
            report(console, *reason);
        } else {
            report(console, Error(ErrorKind::io, console::NO_THEME_FOLDER_HERE, working_folder.string()));
        }
        console.out << console::NO_THEME_FOLDER;
        return false;
    }
    // A theme folder that cannot be looked at is no absent theme: the set
    // is not written without it.
    for (Error& failure : unreadable) {
        report(console, failure);
        themes.load_failures.push_back(std::move(failure));
    }
    if (!themes.present[0]) {
        report(console, Error(ErrorKind::io, console::PATTERN_MISSING,
                              (working_folder / theme_number_text(0)).string()));
    }
    return true;
}

using ThemeLists = std::array<ImageList, THEME_SLOTS>;

// Every present theme's list: theme 0's from its tree, each other theme's
// made from theme 0's.
ThemeLists list_themes(const LoadedThemes& themes, bool modern, FolderListings& listings, Findings& findings) {
    ThemeLists lists;
    for (int n = 0; n < THEME_SLOTS; ++n) {
        const auto slot = static_cast<size_t>(n);
        if (!themes.present[slot]) continue;
        if (n == 0) {
            // A folder that cannot be listed would leave its pictures out of
            // every theme: it stops the build like a picture that fails.
            std::vector<Error> problems, skipped;
            list_theme_tree(lists[slot], themes.working_folder, n, problems, modern, &listings, &skipped);
            findings.warn_all(std::move(skipped));
            for (Error& problem : problems) findings.fail(std::move(problem));
        } else {
            std::vector<OwnFile> notes;
            mirror_theme_list(lists[slot], themes.working_folder, n, lists[0], notes, &listings);
            report_own_files(findings, std::move(notes));
        }
    }
    return lists;
}

// One picture file to load, however many themes use it.
struct PictureLoad {
    Picture picture;                 // path and name set; the image once loaded
    std::optional<Error> failure;    // why it did not load
    fs::path first_theme;            // the folder of the first theme that uses it
    size_t users = 0;                // list entries that use it
    bool reported = false;           // its failure is named once, however many themes use it
};

// The picture files of every list, each once: an entry of theme N that has
// no own file names theme 0's, which is loaded once for all. `uses[slot][i]`
// gives the load of the list's i-th entry.
std::vector<PictureLoad> distinct_pictures(const ThemeLists& lists, const std::vector<size_t>& slots,
                                           std::array<std::vector<size_t>, THEME_SLOTS>& uses) {
    std::vector<PictureLoad> loads;
    std::map<std::pair<fs::path::string_type, std::string>, size_t> known;
    for (size_t slot : slots) {
        for (const ImageEntry& entry : lists[slot].entries) {
            Picture picture;
            picture.name = platform::narrow_name(entry.file_name);
            picture.path = entry.directory / entry.file_name;
            const auto [at, added] = known.try_emplace({picture.path.native(), picture.name}, loads.size());
            if (added) {
                PictureLoad& load = loads.emplace_back();
                load.picture = std::move(picture);
                load.first_theme = lists[slot].directory;
            }
            ++loads[at->second].users;
            uses[slot].push_back(at->second);
        }
    }
    return loads;
}

// Loads every picture file once, side by side on the worker pool, at most
// options.jobs at once and never on more threads than there are processors
// (a load is processor work: more threads only cost memory, and --jobs
// 100000 once started one per picture). Nothing thrown by a load leaves its
// worker.
// `loaded`, when given, counts the files as they are done with.
void load_pictures(std::vector<PictureLoad>& loads, const RunOptions& options, Findings& findings,
                   std::atomic<size_t>* loaded) {
    auto load_one = [&](size_t i) {
        PictureLoad& load = loads[i];
        try {
            Error reason;
            if (!load_picture_file(load.picture, options.compress, options.picture, reason)) {
                load.failure = std::move(reason);
            }
        } catch (const std::exception& why) {
            load.failure = load_stopped(why, load.first_theme);
        }
        if (loaded) ++*loaded;
    };
    const size_t workers = options.jobs == 0 ? 0 : std::min<size_t>(options.jobs, platform::processor_count());
    if (std::optional<Error> no_thread = platform::run_side_by_side(loads.size(), load_one, workers)) {
        findings.note(*no_thread);
    }
}

// Files every present theme's pictures into its group table, in list order,
// and reports what failed in slot order exactly as a one-by-one load would:
// each theme's failures in list order, a file named once. After a theme's
// first failure its table stays as it was then.
void file_pictures(const ThemeLists& lists, const std::vector<size_t>& slots,
                   const std::array<std::vector<size_t>, THEME_SLOTS>& uses, std::vector<PictureLoad>& loads,
                   LoadedThemes& themes, Findings& findings) {
    for (size_t slot : slots) {
        GroupTable& table = themes.group_tables[slot];
        bool all_filed = true;
        for (size_t i = 0; i < uses[slot].size(); ++i) {
            PictureLoad& load = loads[uses[slot][i]];
            --load.users;
            if (load.failure) {
                all_filed = false;
                if (!std::exchange(load.reported, true)) findings.fail_once(Error(*load.failure));
                continue;
            }
            if (!all_filed) continue;
            // The last theme that uses a picture takes it; the others copy it.
            Picture picture = load.users == 0 ? std::move(load.picture) : load.picture;
            add_picture_to_group(table, lists[slot].entries[i].group_name, std::move(picture));
        }
    }
}

std::vector<size_t> present_slots(const std::array<bool, THEME_SLOTS>& present) {
    std::vector<size_t> slots;
    for (size_t slot = 0; slot < THEME_SLOTS; ++slot) {
        if (present[slot]) slots.push_back(slot);
    }
    return slots;
}

// The outcome line of a run that must not write, or nullptr when it may:
// nothing was loaded, a present theme has no picture, or a picture or folder
// failed (a theme whose loading stopped early would be written shorter than
// the others), or a warning under --strict.
const char* refusal_before_writing(const LoadedThemes& themes, const RunOptions& options) {
    if (!themes.loaded) return console::NOTHING_LOADED;
    for (size_t slot = 0; slot < THEME_SLOTS; ++slot) {
        if (themes.present[slot] && themes.group_tables[slot].count() == 0) return console::NO_PICTURES;
    }
    if (!themes.load_failures.empty() || (options.strict && !themes.warnings.empty())) {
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
void note_inputs(const LoadedThemes& themes, const ThemeLists& lists, const std::vector<size_t>& slots,
                 RunInputs& inputs) {
    add_listed_folders(themes.working_folder, themes.present, inputs);
    const fs::path pattern_folder = themes.working_folder / theme_number_text(0);
    for (size_t slot : slots) add_picture_files(lists[slot], slot == 0 ? fs::path() : pattern_folder, inputs);
}

// Where the files go: the output folder, or the working folder without one.
const fs::path& output_folder_of(const LoadedThemes& themes, const RunOptions& options) {
    return options.output_folder.empty() ? themes.working_folder : options.output_folder;
}

// The files a run makes, the index first.
std::vector<fs::path> output_files(const LoadedThemes& themes, const RunOptions& options) {
    std::vector<fs::path> files;
    for (const fs::path& file : handoff_files(themes.present)) {
        fs::path output = output_folder_of(themes, options) / file;
        if (options.zip) output += PACKED_SUFFIX;
        files.push_back(std::move(output));
    }
    return files;
}

// The dependency file's text, made before any file is written so that a
// name it cannot hold stops the run like a picture that fails. False when
// it cannot be made (the failure is reported and kept).
bool prepare_depfile(LoadedThemes& themes, const RunOptions& options, std::string& text, Console& console) {
    Error failure;
    if (make_depfile_text(output_files(themes, options), themes.inputs, native_path_style(), text, failure)) {
        return true;
    }
    report(console, failure);
    themes.load_failures.push_back(std::move(failure));
    return false;
}

// The closing line of a run with warnings, after "KOPRA: warning: ".
std::string warning_count_line(size_t warnings, bool strict) {
    const auto count = static_cast<unsigned>(warnings);
    std::string line =
        count == 1 ? std::string(console::ONE_WARNING) : format_text(console::WARNING_COUNT, count);
    if (strict) line += console::STRICT_NOTE;
    return line;
}

// After a hand-off that left some files uncompressed: each packed file of
// the earlier set whose file stays uncompressed now was removed with the
// rest of that set. The note is a warning: the run's outcome line already
// says that not every file is packed.
void report_stale_packed_removed(Console& console, const fs::path& output_folder, const LoadedThemes& themes,
                                 const SetCommit& commit) {
    for (const fs::path& name : set_file_names(themes.present)) {
        if (name.extension() != PACKED_SUFFIX || !commit.had_before(name)) continue;
        const fs::path packed = output_folder / name;
        const fs::path plain = packed.parent_path() / name.stem();
        platform::FileStatus plain_status, packed_status;
        Error reason;
        if (platform::file_system().status(plain, plain_status, reason) && plain_status.is_file &&
            platform::file_system().status(packed, packed_status, reason) && !packed_status.exists) {
            console.err << Error(ErrorKind::io, STALE_PACKED_REMOVED, packed.string()).to_line(console::WARNING_REPORTER)
                        << '\n';
        }
    }
}

// The output folder, made now when `file` is to go into it.
void make_output_folder_for(const fs::path& file, const fs::path& output_folder) {
    const fs::path folder = absolute_folder(file.has_parent_path() ? file.parent_path() : fs::path("."));
    const fs::path relative = folder.lexically_relative(output_folder);
    if (relative.empty() || *relative.begin() == "..") return;
    Error reason;  // a folder that cannot be made fails the file's own writing, with its reason
    platform::file_system().make_folders(folder, reason);
}

// Whether every present theme's folder in `output_folder` is a folder of its
// own; false with `error` naming the first that is another's.
bool distinct_theme_folders(const fs::path& output_folder, const std::array<bool, THEME_SLOTS>& present,
                            Error& error) {
    std::vector<std::pair<int, fs::path>> seen;
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (!present[t]) continue;
        const fs::path folder = theme_folder(output_folder, t);
        for (const auto& [other, other_folder] : seen) {
            std::error_code ec;
            if (fs::equivalent(folder, other_folder, ec)) {
                error = Error(ErrorKind::io,
                              "is the same folder as theme folder " + std::to_string(other) +
                                  " (a link); each theme needs a folder of its own for its theme file",
                              folder.string());
                return false;
            }
        }
        seen.emplace_back(t, folder);
    }
    return true;
}

// Measures the set the loaded pictures make against the budget and says so
// on standard error. False when it is over budget or cannot be measured.
bool within_budget(const LoadedThemes& themes, const RunOptions& options, Console& console) {
    BudgetMeasure measure;
    Error failure;
    const int level = options.max_level ? PACK_LEVEL_STRONGEST : PACK_LEVEL_DEFAULT;
    if (!measure_budget(themes.group_tables, themes.present, themes.working_folder, options.compress, options.zip,
                        level, *options.budget, measure, failure)) {
        report(console, failure);
        return false;
    }
    console.err << budget_lines(themes.working_folder, options.zip, *options.budget, measure);
    return measure.total <= *options.budget;
}

}  // namespace

Error load_stopped(const std::exception& why, const fs::path& theme_folder) {
    if (dynamic_cast<const std::bad_alloc*>(&why)) {
        return Error(ErrorKind::memory, console::OUT_OF_MEMORY, theme_folder.string());
    }
    // Besides memory, what a load can throw comes from paths and names (a
    // file name the system cannot convert to text, on Windows).
    return Error(ErrorKind::io, format_text(console::LOAD_STOPPED, why.what()), theme_folder.string());
}

void print_banner(Console& console) {
    console.out << console::BANNER_RULE << console::BANNER_TITLE << console::BANNER_RULE;
}

LoadedThemes load_themes(const fs::path& working_folder, const RunOptions& options, Console& console,
                         ProgressLine* progress) {
    LoadedThemes themes;
    if (!find_themes(working_folder, console, themes)) return themes;
    Findings findings(console);
    findings.failures = std::move(themes.load_failures);
    // Each folder is listed once: the lists and the warning scan share it.
    ThemeLists lists;
    {
        FolderListings listings;
        lists = list_themes(themes, options.picture.modern, listings, findings);
        if (options.warning_scan) {
            std::vector<Error> warnings;
            scan_theme_folders(themes.working_folder, themes.present, warnings, options.picture.modern,
                               &listings);
            findings.warn_all(std::move(warnings));
        }
    }
    const std::vector<size_t> slots = present_slots(themes.present);
    if (!options.depfile.empty()) note_inputs(themes, lists, slots, themes.inputs);
    std::array<std::vector<size_t>, THEME_SLOTS> uses;
    std::vector<PictureLoad> loads = distinct_pictures(lists, slots, uses);
    if (progress) {
        progress->counts.pictures_total = loads.size();
        if (options.zip) progress->counts.themes_total = slots.size();
        progress->show();
    }
    load_pictures(loads, options, findings, progress ? &progress->counts.pictures_loaded : nullptr);
    if (progress) progress->hide();
    file_pictures(lists, slots, uses, loads, themes, findings);
    if (options.warning_scan) {
        std::vector<Error> warnings;
        check_index_names(themes.group_tables[0], warnings);
        check_picture_sizes(themes.group_tables, themes.present, warnings);
        findings.warn_all(std::move(warnings));
    }
    themes.load_failures = std::move(findings.failures);
    themes.warnings = std::move(findings.warnings);
    themes.loaded = true;
    return themes;
}

int build_theme_files(const LoadedThemes& themes, const RunOptions& options, ZipTools& tools,
                      Console& console, platform::FolderLock* held, ProgressLine* progress,
                      platform::PendingFile* depfile) {
    if (const char* refusal = refusal_before_writing(themes, options)) {
        console.out << refusal;
        return EXIT_FAILED;
    }
    // The folder is this run's alone from before anything is changed until
    // the new set stands; what a run that died left is dealt with first.
    Error failure;
    // The budget is decided before any file is written, so a set over it
    // leaves the files of an earlier run as they are.
    if (options.budget && !within_budget(themes, options, console)) {
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    const fs::path& output_folder = output_folder_of(themes, options);
    std::vector<Error> notes;
    if (!held && !options.output_folder.empty()) {
        Error reason;  // a folder that cannot be made cannot be held: the lock says why
        platform::file_system().make_folders(output_folder, reason);
    }
    std::unique_ptr<platform::FolderLock> lock = held ? nullptr : lock_output_folder(output_folder, failure);
    const bool recovered = held || (lock && recover_output_folder(output_folder, notes, failure));
    for (const Error& note : notes) report(console, note);
    notes.clear();
    // Two theme folders that are one folder (one a link to the other) would
    // hold one file for two themes: refused the same way on every run.
    if (!distinct_theme_folders(output_folder, themes.present, failure)) {
        report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    // With an output folder of its own, the set is exactly what was packed:
    // the files of a theme the source no longer has go with the earlier set.
    const std::array<bool, THEME_SLOTS> stale = options.output_folder.empty() || output_folder == themes.working_folder
                                                    ? std::array<bool, THEME_SLOTS>{}
                                                    : stale_themes(output_folder, themes.present);
    SetCommit commit(output_folder, themes.present, stale);
    // The hand-off checks each packed file against the bytes written here.
    std::vector<std::vector<uint8_t>> kept;
    if (!recovered || !write_theme_files(themes.group_tables, themes.present, themes.working_folder, output_folder,
                                         options.compress, commit, failure, options.zip ? &kept : nullptr)) {
        report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    bool all_packed = true;
    if (options.zip) {
        const char* level = options.max_level ? MAX_LEVEL_OPTION : COMPRESS_LEVEL_OPTION;
        std::vector<WrittenFile> written;
        std::vector<fs::path> files = handoff_files(themes.present);
        for (size_t i = 0; i < files.size() && i < kept.size(); ++i) {
            written.push_back({std::move(files[i]), std::move(kept[i])});
        }
        // While the progress line stands, the hand-off's own lines wait, and
        // follow once it is erased.
        std::ostringstream held_lines;
        ZipTools handoff{tools.launcher, tools.compressor, progress ? held_lines : tools.diagnostics,
                         tools.time_limit};
        if (progress) progress->show();
        all_packed = zip_theme_files(std::move(written), output_folder, handoff, level, options.jobs,
                                     progress ? &progress->counts.themes_packed : nullptr);
        if (progress) {
            progress->hide();
            tools.diagnostics << held_lines.str();
            tools.diagnostics.flush();
        }
    }
    if (!commit.finish(notes, failure)) {
        report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    for (const Error& note : notes) report(console, note);
    for (int t = 0; t < THEME_SLOTS; ++t) {
        if (stale[t]) report(console, Error(ErrorKind::io, STALE_THEME_REMOVED, theme_folder(output_folder, t).string()));
    }
    // The dependency file, written beside its place before the set was
    // committed, follows the set that stands.
    if ((!options.zip || all_packed) && depfile && !put_depfile_in_place(*depfile, failure)) {
        report(console, failure);
        console.out << console::CANNOT_WRITE;
        return EXIT_FAILED;
    }
    if (!options.zip) {
        console.out << console::BIN_CREATED;
        return EXIT_OK;
    }
    if (all_packed) {
        console.out << console::ZIP_CREATED;
        return EXIT_OK;
    }
    report_stale_packed_removed(console, output_folder, themes, commit);
    console.out << console::ZIP_FAILED;
    return EXIT_FAILED;
}

void print_closing_line(Console& console) { console.out << console::CLOSING_LINE; }

int run_packager(const fs::path& working_folder, std::ostream& out, std::ostream& err,
                 ZipTools& tools, const RunOptions& options) {
    Console console{out, err};
    print_banner(console);
    const fs::path folder = absolute_folder(working_folder);
    RunOptions run_options = options;
    if (!options.output_folder.empty()) run_options.output_folder = absolute_folder(options.output_folder);
    // The folder the outputs go to. A --output folder that is not there yet
    // is made, and held, only once the set is about to be written.
    const fs::path& output_folder = run_options.output_folder.empty() ? folder : run_options.output_folder;
    // A folder that another run is writing into: this run ends at once,
    // before it loads anything. (A lock that cannot be taken for another
    // reason is tried again, and reported, when the files are written.)
    // Holding it, the run first puts back or finishes what a run that died
    // left there.
    Error refusal;
    bool busy = false;
    std::unique_ptr<platform::FolderLock> lock =
        output_folder.empty() ? nullptr : lock_output_folder(output_folder, refusal, &busy);
    std::vector<Error> notes;
    const bool recovered = !lock || recover_output_folder(output_folder, notes, refusal);
    for (const Error& note : notes) report(console, note);
    if (busy || !recovered) {
        report(console, refusal);
        console.out << console::CANNOT_WRITE;
        print_closing_line(console);
        out.flush();
        err.flush();
        return EXIT_FAILED;
    }
    int status = EXIT_FAILED;
    size_t warnings = 0;
    ProgressLine progress(err, options.progress);
    ProgressLine* shown = options.progress ? &progress : nullptr;
    // Each step catches what it can meet; this is the last resort, so that
    // running short of memory never ends the program without its lines.
    try {
        LoadedThemes themes = load_themes(folder, run_options, console, shown);
        warnings = themes.warnings.size();
        std::string depfile_text;
        platform::PendingFile depfile;
        if (!options.depfile.empty() && themes.loaded &&
            prepare_depfile(themes, run_options, depfile_text, console) &&
            !refusal_before_writing(themes, run_options)) {
            // Written whole and durable before the set is committed: one
            // that cannot be written leaves the earlier set as it is. It may
            // go into the output folder, which the run makes.
            Error failure;
            if (!run_options.output_folder.empty()) make_output_folder_for(options.depfile, run_options.output_folder);
            if (!stage_depfile(options.depfile, depfile_text, depfile, failure)) {
                report(console, failure);
                themes.load_failures.push_back(std::move(failure));
            }
        }
        status = build_theme_files(themes, run_options, tools, console, lock.get(), shown,
                                   options.depfile.empty() ? nullptr : &depfile);
    } catch (const std::exception& why) {
        report(console, load_stopped(why, folder));
        console.out << console::CANNOT_WRITE;
        status = EXIT_FAILED;
    }
    print_closing_line(console);
    if (warnings != 0) {
        err << console::WARNING_REPORTER << ": " << warning_count_line(warnings, options.strict) << '\n';
    }
    out.flush();
    err.flush();
    return status;
}

}  // namespace kopra
