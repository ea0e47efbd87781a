#pragma once
// Checking a whole set and what the check learns about each picture, turned
// into the readable summary, the extracted PNG files and the preview page.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/image.h"
#include "platform/pending_file.h"
#include "viewer/output_commit.h"
#include "viewer/theme_set.h"

namespace kopra::viewer {


struct PictureReport {
    size_t group = 0;
    size_t picture = 0;
    uint64_t offset = 0;                 // of its span in every Theme.bin
    std::vector<ThemeImageInfo> themes;  // in the order of set.themes
};

// Checks every theme file and picture of an opened set (check_theme_set).
// Returns false with the first fault. `also` and `theme_read` are passed to
// check_theme_set.
bool check_pictures(const ThemeSet& set, std::vector<PictureReport>& reports, Error& error,
                    const CheckedPictureVisitor& also = {}, const ThemeFileVisitor& theme_read = {});

// The summary printed for a sound set.
std::string format_summary(const ThemeSet& set, const std::vector<PictureReport>& reports);

// Each picture's file, relative to a theme's output folder: "group/stem.png",
// where stem is the picture's name without its extension, and in the group
// and the stem every character that some file system refuses (control
// characters, the backslash and  < > : " | ? *) is replaced by '_'. Two pictures never share a file,
// even on a file system that ignores case: later ones get "~2", "~3" ...
// Indexed [group][picture].
std::vector<std::vector<std::string>> plan_picture_files(const IndexFile& index);

// The folders a run makes for its output files, noted as they are made (by
// any thread), and removed again, deepest first and only while empty, when
// the run's outputs are not kept: a failed run leaves an output folder that
// was already there as it found it.
class MadeFolders {
public:
    MadeFolders() = default;
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;
    ~MadeFolders();

    // Makes `folder` and every missing folder above it. False with the
    // system's reason for the folder that could not be made.
    bool make(const std::filesystem::path& folder, std::filesystem::path& failed, Error& error);
    // The outputs are in place: nothing is removed.
    void keep() { kept_ = true; }

private:
    std::mutex mutex_;
    std::vector<std::filesystem::path> made_;
    bool kept_ = false;
};

// The picture files of a set written while its check decodes it, so that
// each theme file is read once: the CheckedPictureVisitor that
// check_pictures (and check_and_write_tree) takes. Every picture with at
// least one pixel goes to OUTDIR/N/<planned file> in each of `outdirs`,
// each PNG file as its picture is decoded, under a temporary name; each
// finished file goes to `finished`, to be put in place with all the others
// once every output is written. A file that cannot be written stops the
// writing, not the check, so that a fault of the set still comes first.
// After a sound check, failed() tells whether every file was written;
// written() counts the PNG files of one output folder, skipped() the
// pictures without pixels.
class PictureFileWriter {
public:
    PictureFileWriter(const ThemeSet& set, const std::vector<std::filesystem::path>& outdirs,
                      const std::vector<std::vector<std::string>>& plan, OutputCommit& finished,
                      MadeFolders& folders)
        : set_(set), outdirs_(outdirs), plan_(plan), finished_(finished), folders_(folders) {}

    CheckedPictureVisitor visitor();
    // The first file that could not be written, with its reason.
    bool failed(Error& error) const;
    unsigned written() const { return written_.load(); }
    unsigned skipped() const { return skipped_.load(); }

private:
    const ThemeSet& set_;
    const std::vector<std::filesystem::path>& outdirs_;
    const std::vector<std::vector<std::string>>& plan_;
    OutputCommit& finished_;
    MadeFolders& folders_;
    mutable std::mutex mutex_;
    std::optional<Error> failure_;
    std::atomic<bool> stopped_{false};
    std::atomic<unsigned> written_{0};
    std::atomic<unsigned> skipped_{0};
};

// The preview page for a checked set, its pictures at the planned files.
// `section` (with its `style`) goes between the contents and the groups: the
// size chart. Each picture's cell has the id "pic<N>-t<slot>", N its number
// in index order.
std::string make_html_page(const ThemeSet& set, const std::vector<PictureReport>& reports,
                           const std::vector<std::vector<std::string>>& plan, const std::string& style = {},
                           const std::string& section = {});

// The anchor of picture `number` (index order) in theme `slot`'s column of
// the page: "pic12-t3". The size chart links to it.
std::string picture_anchor(size_t number, int slot);

// "%" escapes for a relative URL: every byte but letters, digits, "-._~/".
std::string url_escape(const std::string& path);
// Escapes &, <, >, " for HTML text and attribute values.
std::string html_escape(const std::string& text);
// A name as the listing shows it, on one line whatever bytes it holds:
// newline, tab and carriage return as \n, \t, \r, every other control byte
// (below 0x20, and 0x7F) as \xNN (two capital hexadecimal digits). A
// backslash stays as it is, unless it comes before a byte that would make it
// read as an escape (a control byte, a backslash, or "n", "t", "r", "x"):
// then it is written "\\". Every other byte is written as it is.
std::string listing_escape(const std::string& name);

// Whether Windows takes `name` for a device whatever follows its first dot
// ("con.png" is the console), in any case.
bool windows_device_name(const std::string& name);

}  // namespace kopra::viewer
