#include "viewer/viewer.h"

#include <exception>
#include <new>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/text.h"
#include "packager/output_guard.h"
#include "platform/file_system.h"
#include "platform/pending_file.h"
#include "viewer/messages.h"
#include "viewer/report.h"
#include "viewer/size_chart.h"
#include "viewer/size_compare.h"
#include "viewer/sizes.h"
#include "viewer/theme_set.h"
#include "viewer/tree.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

struct Options {
    std::optional<fs::path> html;
    std::optional<fs::path> extract;
    std::optional<fs::path> tree;
    bool sizes = false;                 // --sizes: the packed sizes table
    std::optional<fs::path> sizes_csv;  // --sizes-csv FILE
    std::optional<fs::path> against;    // --against OLD: the sizes compared with OLD's
    fs::path folder = ".";
};

// --against needs a sizes output, and no output may be a file of OLD's set.
bool check_against(const Options& options, Error& error) {
    if (!options.against) return true;
    if (!options.sizes && !options.sizes_csv) return error = Error(ErrorKind::argument, text::AGAINST_ALONE), false;
    if (options.sizes_csv && is_set_file(*options.against, *options.sizes_csv)) {
        return error = Error(ErrorKind::argument, format_text(text::CSV_IS_AGAINST_FILE, options.sizes_csv->string())),
               false;
    }
    return true;
}

// Refuses outputs that would write over the set being checked or into its
// theme folders: the index and theme files (plain or packed) and anything in
// the theme folders "0" to "9" of FOLDER. --extract and --html also write
// OUTDIR/N/..., so their OUTDIR may not be FOLDER itself.
bool check_outputs(const Options& options, Error& error) {
    if (!options.html && !options.extract && !options.tree && !options.sizes_csv) return true;
    const SetPlaces places(options.folder, options.folder);
    const std::pair<const char*, const std::optional<fs::path>*> outputs[] = {
        {"--html", &options.html},
        {"--extract", &options.extract},
        {"--tree", &options.tree},
        {"--sizes-csv", &options.sizes_csv},
    };
    for (const auto& [name, output] : outputs) {
        if (!*output) continue;
        const fs::path& path = **output;
        const char* reason = nullptr;
        // A file of the theme folders reached through a hard link counts as inside them.
        switch (places.touched_by(path, output == &options.sizes_csv)) {
            case Trespass::set_file: reason = text::NAMES_SET_FILE; break;
            case Trespass::theme_folder:
            case Trespass::picture: reason = text::IN_THEME_FOLDER; break;
            case Trespass::none: break;
        }
        const bool pictures_go_in = output == &options.html || output == &options.extract;
        if (!reason && pictures_go_in && places.is_theme_root(path)) reason = text::INTO_THEME_FOLDERS;
        if (reason) {
            error = Error(ErrorKind::argument, std::string(name) + " " + path.string() + ": " + reason);
            return false;
        }
    }
    return true;
}

// Reads the command line into `options` (`help` for --help). False with an
// argument error, whose message is the fault shown before the usage.
bool parse(const std::vector<std::string>& args, Options& options, bool& help, bool& version, Error& error) {
    auto wrong = [&](std::string what) { return error = Error(ErrorKind::argument, std::move(what)), false; };
    bool have_folder = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--version") {
            version = true;
        } else if (a == "--against") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return wrong(format_text(text::MISSING_AGAINST, a));
            options.against = fs::path(args[++i]);
        } else if (a == "--html" || a == "--extract" || a == "--tree") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return wrong(format_text(text::MISSING_OUTDIR, a));
            (a == "--html" ? options.html : a == "--tree" ? options.tree : options.extract) = fs::path(args[++i]);
        } else if (a == "--sizes") {
            options.sizes = true;
        } else if (a == "--sizes-csv") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return wrong(format_text(text::MISSING_CSV_FILE, a));
            options.sizes_csv = fs::path(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong(format_text(text::UNKNOWN_OPTION, a));
        } else {
            if (have_folder) return wrong(text::TOO_MANY_FOLDERS);
            options.folder = a;
            have_folder = true;
        }
    }
    return help || version || check_against(options, error);
}

bool write_page(const fs::path& outdir, const std::string& page, MadeFolders& folders, OutputCommit& finished,
                Error& error) {
    Error reason;
    const fs::path path = outdir / text::PAGE_FILE;
    fs::path failed;
    if (!folders.make(outdir, failed, reason)) {
        error = Error(ErrorKind::io, "cannot create the folder (" + reason.message + ")", outdir.string());
        return false;
    }
    platform::PendingFile file;
    if (!file.open(path) || !file.write(page.data(), page.size()) || !file.close()) {
        error = Error(ErrorKind::io, file.failure(), path.string());
        return false;
    }
    finished.add(std::move(file));
    return true;
}

// The preview page of a checked set, written as OUTDIR/index.html.
bool write_preview(const ThemeSet& set, const std::vector<PictureReport>& reports,
                   const std::vector<std::vector<std::string>>& plan, const SetSizes& sizes,
                   const fs::path& outdir, MadeFolders& folders, OutputCommit& finished, Error& error) {
    std::string page;
    try {
        page = make_html_page(set, reports, plan, size_chart_style(), size_chart_section(set, sizes));
    } catch (const std::bad_alloc&) {
        error = no_memory((outdir / text::PAGE_FILE).string(), "the page");
        return false;
    }
    return write_page(outdir, page, folders, finished, error);
}

// The line for a written tree, with the options its KOPRA.txt gives.
std::string tree_line(const fs::path& dir, const TreeWritten& written) {
    const std::string options = written.options.empty() ? "" : " " + written.options;
    return format_text(text::TREE_LINE, written.files, dir.string(), options);
}

int report_fault(std::ostream& err, const Error& error) {
    err << error.to_line(text::PROGRAM) << "\n";
    return EXIT_FAULT;
}

// The output folders of --extract and --html, in that order.
std::vector<fs::path> output_folders(const Options& options) {
    std::vector<fs::path> outdirs;
    for (const auto* outdir : {&options.extract, &options.html}) {
        if (*outdir) outdirs.push_back(**outdir);
    }
    return outdirs;
}

// What the PNG files and the page are written into: every file under a
// temporary name first, all put in place together once the last is written,
// so that the outputs appear whole or not at all. The check writes the PNG
// files as it decodes the pictures, so each theme file is read once.
struct Outputs {
    explicit Outputs(const Options& options, const ThemeSet& set)
        : outdirs(output_folders(options)),
          plan(outdirs.empty() ? std::vector<std::vector<std::string>>{} : plan_picture_files(set.index)),
          finished(outdirs),
          pictures(set, outdirs, plan, finished, made) {}

    std::vector<fs::path> outdirs;
    std::vector<std::vector<std::string>> plan;  // each picture's file, [group][picture]
    MadeFolders made;  // every folder the outputs are written into that this run made
    OutputCommit finished;  // goes before `made`: its locks leave the folders first
    PictureFileWriter pictures;  // the PNG files, written by the check

    // Each output folder taken for this run, after what a run that died left
    // there is finished or undone. False with `error`.
    bool prepare(std::ostream& err, Error& error) {
        if (outdirs.empty()) return true;
        std::vector<Error> notes;
        const bool ready = finished.prepare(made, notes, error);
        for (const Error& note : notes) err << note.to_line(text::PROGRAM) << "\n";
        return ready;
    }

    // What the check is given to write the PNG files: nothing without an output folder.
    CheckedPictureVisitor picture_visitor() { return outdirs.empty() ? CheckedPictureVisitor{} : pictures.visitor(); }
};

// Writes the page the options ask for beside the PNG files the check wrote,
// puts them all in place, and prints a line for each output folder.
int write_outputs(const Options& options, const ThemeSet& set, const std::vector<PictureReport>& reports,
                  const SetSizes& sizes, Outputs& outputs, std::ostream& out, std::ostream& err) {
    if (outputs.outdirs.empty()) return EXIT_SOUND;
    const auto& plan = outputs.plan;
    OutputCommit& finished = outputs.finished;
    Error error;
    if (outputs.pictures.failed(error)) return report_fault(err, error);
    const unsigned written = outputs.pictures.written();
    const unsigned skipped = outputs.pictures.skipped();
    if (options.html && !write_preview(set, reports, plan, sizes, *options.html, outputs.made, finished, error)) {
        return report_fault(err, error);
    }
    std::vector<Error> notes;
    const bool committed = finished.commit(notes, error);
    for (const Error& note : notes) err << note.to_line(text::PROGRAM) << "\n";
    if (!committed) return report_fault(err, error);
    outputs.made.keep();
    for (const auto* outdir : {&options.extract, &options.html}) {
        if (!*outdir) continue;
        if (outdir == &options.html) {
            out << format_text(text::PAGE_LINE, (**outdir / text::PAGE_FILE).string());
        } else {
            out << format_text(text::EXTRACT_LINE, written, (**outdir).string());
        }
        if (skipped != 0) out << format_text(text::EMPTY_SKIPPED_LINE, skipped);
    }
    return EXIT_SOUND;
}

// The sizes table and CSV file the options ask for: the figures alone, or
// with --against what changed against OLD's (`before`).
int write_sizes(const Options& options, const ThemeSet& set, const SetSizes& sizes, const MeasuredSet* before,
                std::ostream& out, std::ostream& err) {
    Error error;
    std::optional<SetChange> change;
    if (before) change = compare_sizes(set.index, sizes, before->set.index, before->sizes);
    if (options.sizes) out << (change ? format_size_changes(*change, options.against->string()) : format_sizes(set, sizes));
    if (options.sizes_csv) {
        const std::string csv = change ? size_changes_csv(*change) : sizes_csv(set, sizes);
        if (!write_text_file(*options.sizes_csv, csv, error)) return report_fault(err, error);
        out << format_text(text::CSV_LINE, options.sizes_csv->string());
    }
    return EXIT_SOUND;
}

int check_and_write(const Options& options, std::ostream& out, std::ostream& err) {
    // The set compared with is checked and measured first: nothing is
    // printed or written when it is not sound.
    std::optional<MeasuredSet> before;
    if (options.against) {
        Error fault;
        if (!measure_set(*options.against, before.emplace(), fault)) return report_fault(err, fault);
    }
    ThemeSet set;
    std::vector<PictureReport> reports;
    Error error;
    // The packed sizes, for the table, the CSV file and the page's chart,
    // are measured from the bytes the check reads.
    const bool measure = options.sizes || options.sizes_csv || options.html;
    SizeMeter meter;
    if (!open_theme_set(options.folder, set, error, measure ? meter.index_visitor() : SetFileVisitor{})) {
        return report_fault(err, error);
    }
    Outputs outputs(options, set);
    if (!outputs.prepare(err, error)) return report_fault(err, error);
    // One pass: the check writes the PNG files and measures each theme file
    // as it reads it, with or without the tree.
    const ThemeFileVisitor measure_theme = measure ? meter.theme_visitor(set) : ThemeFileVisitor{};
    if (options.tree) {
        bool sound = false;
        TreeWritten written;
        const bool done = check_and_write_tree(set, *options.tree, reports, sound, written, error,
                                               outputs.picture_visitor(), measure_theme);
        if (!sound) return report_fault(err, error);
        out << format_summary(set, reports);
        if (!done) return report_fault(err, error);
        out << tree_line(*options.tree, written);
    } else {
        if (!check_pictures(set, reports, error, outputs.picture_visitor(), measure_theme)) {
            return report_fault(err, error);
        }
        out << format_summary(set, reports);
    }
    SetSizes sizes;
    if (measure && !meter.finish(set, reports, sizes, error)) return report_fault(err, error);
    if (const int status = write_sizes(options, set, sizes, before ? &*before : nullptr, out, err);
        status != EXIT_SOUND) {
        return status;
    }
    return write_outputs(options, set, reports, sizes, outputs, out, err);
}

}  // namespace

int run_viewer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    bool help = false;
    bool version = false;
    Error wrong;
    if (!parse(args, options, help, version, wrong) || (!help && !version && !check_outputs(options, wrong))) {
        err << text::PROGRAM << ": " << wrong.message << "\n" << text::USAGE;
        return EXIT_USAGE;
    }
    if (help) {
        out << text::USAGE;
        return EXIT_SOUND;
    }
    if (version) {
        out << text::VERSION_LINE;
        return EXIT_SOUND;
    }
    // Every allocation that input sizes decide is checked where it is made;
    // this is the last resort, so that running short never ends the program
    // without a word.
    try {
        return check_and_write(options, out, err);
    } catch (const std::bad_alloc&) {
        err << no_memory(options.folder.string(), text::WHOLE_RUN).to_line(text::PROGRAM) << "\n";
    } catch (const std::exception& e) {
        err << Error(ErrorKind::io, e.what(), options.folder.string()).to_line(text::PROGRAM) << "\n";
    }
    return EXIT_FAULT;
}

}  // namespace kopra::viewer
