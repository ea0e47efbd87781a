#include "viewer/viewer.h"

#include <exception>
#include <new>
#include <filesystem>
#include <optional>

#include "common/error.h"
#include "common/text.h"
#include "platform/pending_file.h"
#include "viewer/messages.h"
#include "viewer/report.h"
#include "viewer/theme_set.h"
#include "viewer/tree.h"

namespace kopra::viewer {

namespace fs = std::filesystem;

namespace {

struct Options {
    std::optional<fs::path> html;
    std::optional<fs::path> extract;
    std::optional<fs::path> tree;
    fs::path folder = ".";
};

// Reads the command line into `options` (`help` for --help). False with an
// argument error, whose message is the fault shown before the usage.
bool parse(const std::vector<std::string>& args, Options& options, bool& help, Error& error) {
    auto wrong = [&](std::string what) { return error = Error(ErrorKind::argument, std::move(what)), false; };
    bool have_folder = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            help = true;
        } else if (a == "--html" || a == "--extract" || a == "--tree") {
            if (i + 1 >= args.size() || args[i + 1].empty()) return wrong(format_text(text::MISSING_OUTDIR, a));
            (a == "--html" ? options.html : a == "--tree" ? options.tree : options.extract) = fs::path(args[++i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return wrong(format_text(text::UNKNOWN_OPTION, a));
        } else {
            if (have_folder) return wrong(text::TOO_MANY_FOLDERS);
            options.folder = a;
            have_folder = true;
        }
    }
    return true;
}

bool write_page(const fs::path& outdir, const std::string& page, Error& error) {
    std::error_code ec;
    fs::create_directories(outdir, ec);
    const fs::path path = outdir / text::PAGE_FILE;
    if (ec) {
        error = Error(ErrorKind::io, "cannot create the folder (" + ec.message() + ")", outdir.string());
        return false;
    }
    platform::PendingFile file;
    if (!file.open(path) || !file.write(page.data(), page.size()) || !file.close() || !file.commit()) {
        error = Error(ErrorKind::io, file.failure(), path.string());
        return false;
    }
    return true;
}

// The preview page of a checked set, written as OUTDIR/index.html.
bool write_preview(const ThemeSet& set, const std::vector<PictureReport>& reports,
                   const std::vector<std::vector<std::string>>& plan, const fs::path& outdir, Error& error) {
    std::string page;
    try {
        page = make_html_page(set, reports, plan);
    } catch (const std::bad_alloc&) {
        error = no_memory((outdir / text::PAGE_FILE).string(), "the page");
        return false;
    }
    return write_page(outdir, page, error);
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

// Writes the PNG files and the page the options ask for, and prints a line
// for each output folder.
int write_outputs(const Options& options, const ThemeSet& set, const std::vector<PictureReport>& reports,
                  std::ostream& out, std::ostream& err) {
    std::vector<fs::path> outdirs;
    for (const auto* outdir : {&options.extract, &options.html}) {
        if (*outdir) outdirs.push_back(**outdir);
    }
    if (outdirs.empty()) return EXIT_SOUND;
    // Every picture is decoded once and written to every output folder.
    const auto plan = plan_picture_files(set.index);
    unsigned written = 0;
    unsigned skipped = 0;
    Error error;
    if (!write_picture_files(set, outdirs, plan, written, skipped, error)) return report_fault(err, error);
    for (const auto* outdir : {&options.extract, &options.html}) {
        if (!*outdir) continue;
        if (outdir == &options.html) {
            if (!write_preview(set, reports, plan, **outdir, error)) return report_fault(err, error);
            out << format_text(text::PAGE_LINE, (**outdir / text::PAGE_FILE).string());
        } else {
            out << format_text(text::EXTRACT_LINE, written, (**outdir).string());
        }
        if (skipped != 0) out << format_text(text::EMPTY_SKIPPED_LINE, skipped);
    }
    return EXIT_SOUND;
}

int check_and_write(const Options& options, std::ostream& out, std::ostream& err) {
    ThemeSet set;
    std::vector<PictureReport> reports;
    Error error;
    if (options.tree) {
        bool sound = false;
        TreeWritten written;
        const bool done = open_theme_set(options.folder, set, error) &&
                          check_and_write_tree(set, *options.tree, reports, sound, written, error);
        if (!sound) return report_fault(err, error);
        out << format_summary(set, reports);
        if (!done) return report_fault(err, error);
        out << tree_line(*options.tree, written);
        return write_outputs(options, set, reports, out, err);
    }
    if (!open_theme_set(options.folder, set, error) || !check_pictures(set, reports, error)) {
        return report_fault(err, error);
    }
    out << format_summary(set, reports);
    return write_outputs(options, set, reports, out, err);
}

}  // namespace

int run_viewer(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options options;
    bool help = false;
    Error wrong;
    if (!parse(args, options, help, wrong)) {
        err << text::PROGRAM << ": " << wrong.message << "\n" << text::USAGE;
        return EXIT_USAGE;
    }
    if (help) {
        out << text::USAGE;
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
