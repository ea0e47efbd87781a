#pragma once
// A packed theme set as it lies in a folder: Index.bin (or Index.bin.gz) and
// in each theme folder "0" to "9" its Theme.bin (or Theme.bin.gz). Packed
// files are unpacked in memory, streamed from the file through zlib.
//
// Checking a set means: the index and every theme file are read and checked
// (index_file.h); every theme file has the size the index gives; each span of
// each theme holds an image (RLE4, or PRI0 of depth 16) that decodes to
// exactly its width x height pixels and fits in the span, followed only by
// 0x50 fill bytes up to the span's end.
//
// Memory: the index stays in memory; theme files are read one at a time and
// let go before the next, and their pictures are decoded one at a time on
// each worker thread. So a check needs about one unpacked theme file plus
// one decoded picture per worker, however many themes there are; and the
// theme file's packed bytes beside it only when a visitor of the files asks
// for them (the packed sizes).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "format/image.h"
#include "viewer/index_file.h"

namespace kopra::viewer {

// The bytes of one set file. The storage is not zero-filled before use, so a
// size field that asks for more than the stream holds costs address space,
// not memory.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

struct ThemeFile {
    int slot = 0;
    std::string name;  // "3/Theme.bin", relative to the set's folder
    std::string file;  // as shown to the user, the form found: "3/Theme.bin.gz"
};

struct ThemeSet {
    std::filesystem::path folder;
    std::string index_file;         // "Index.bin" or "Index.bin.gz"
    IndexFile index;
    std::vector<ThemeFile> themes;  // present themes in slot order; theme 0 first
};

// The error for memory that cannot be had: "<file>: not enough memory for <what>".
Error no_memory(const std::string& file, const std::string& what);

// Reads the file `name` in `folder`, or its packed form `name`.gz, unpacking
// it. When both exist the packed one is read, and the plain one must hold the
// same bytes. Returns false with `error` when neither exists or one cannot be
// read or unpacked; `shown` gets the name of the file read ("3/Theme.bin.gz"
// style, relative to `folder`). With `packed` given, a packed file's own
// bytes are kept there as they are read (it stays empty for a plain file);
// without it, a packed file is streamed into its unpacked bytes piece by
// piece and never held whole.
bool read_set_file(const std::filesystem::path& folder, const std::string& name, FileBytes& bytes,
                   std::string& shown, Error& error, std::vector<uint8_t>* packed = nullptr);

// Unpacks a packed file's bytes; `file` names it in the error. Refuses a
// size field that differs from the unpacked size, and any byte after the
// zlib stream (reported at its offset in the packed file).
bool unpack_set_file(std::span<const uint8_t> packed, const std::string& file, FileBytes& bytes,
                     Error& error);

// A set file as the check read it, for what else a run learns from the
// same read (the packed sizes): nothing needs to open it again.
struct SetFileRead {
    std::string shown;                 // "3/Theme.bin.gz", the form read
    std::span<const uint8_t> bytes;    // the unpacked bytes
    std::span<const uint8_t> packed;   // a packed file's own bytes; empty for a plain file
};

// Called with the index file once it is read and checked. Returns false
// with `error` to stop the run.
using SetFileVisitor = std::function<bool(const SetFileRead&, Error&)>;

// Finds the theme folders of the set in `folder` and reads and checks its
// index. The theme files are read by check_theme_set and read_set_file.
// `index_read`, when given, is called with the index file's bytes (its
// packed bytes kept for it) once the index has checked sound.
bool open_theme_set(const std::filesystem::path& folder, ThemeSet& set, Error& error,
                    const SetFileVisitor& index_read = {});

// What the check learns of one picture in one theme.
struct ThemeImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    ImageKind kind = ImageKind::rle4;
    bool own = false;  // differs from theme 0's image
};

// Reads, checks and lets go of every theme file in slot order, and gives
// info[n][t] for the n-th picture in group order and the t-th theme of
// set.themes. A theme holds its own version of a picture when its image
// differs from theme 0's; images are compared by their length and two
// checksums (CRC-32 and Adler-32) of their bytes, the RLE4 padding half-word
// left out, since theme 0's bytes are gone by then.
//
// Returns false with the first fault: a fault of a file itself (it cannot be
// read or unpacked, or its frame is wrong) in slot order, else the earliest
// picture in group order, and of that the lowest theme.
//
// `also`, when given, is called for every picture of every theme once it is
// checked and compared with theme 0's (see CheckedPictureVisitor).
// `theme_read`, when given, is called once per theme file whose frame is
// sound while no earlier theme has failed (its place in set.themes, and the
// file as read, its packed bytes kept for it; so a packed theme file is
// held beside its unpacked bytes). It runs on the calling thread while the
// workers check the file's pictures, which may yet fail. Either visitor
// returning false stops the check with its error (`theme_read`'s once the
// file's pictures are checked).
struct PictureVisit;
using CheckedPictureVisitor = std::function<bool(const PictureVisit&, size_t theme, bool own, Error&)>;
using ThemeFileVisitor = std::function<bool(size_t theme, const SetFileRead&, Error&)>;
bool check_theme_set(const ThemeSet& set, std::vector<std::vector<ThemeImageInfo>>& info, Error& error,
                     const CheckedPictureVisitor& also = {}, const ThemeFileVisitor& theme_read = {});

// One picture of a theme, decoded and checked, as walk_theme hands it over.
struct PictureVisit {
    size_t number = 0;   // in group order over the whole index
    size_t group = 0;    // index into index.groups
    size_t picture = 0;  // index into the group's pictures
    const DecodedImage* image = nullptr;
    std::span<const uint8_t> content;  // the image's bytes, the RLE4 padding half-word left out
};

// Called once per picture, possibly from several threads at once (never
// twice for one picture). A CheckedPictureVisitor also gets the theme's
// place in set.themes and whether the picture is that theme's own version. Returns false with `error` to stop the walk.
using PictureVisitor = std::function<bool(const PictureVisit&, Error&)>;

// The rooms of the decoded pictures: one per worker thread, kept from theme
// to theme. Its size is the number of workers: one per processor, at most 4.
std::vector<DecodedImage> picture_rooms();

// Decodes and checks every picture of a theme whose frame is checked, on one
// thread per room, each decoding one picture at a time into its room, and
// calls `visit` for each. Stops at the first fault or refusal; returns false
// with the one of the earliest picture, whose number goes to `fault_picture`.
// With `output` check, the pictures are checked without their pixels (the
// rooms' pixel vectors stay empty); with pixels (what the set's check and
// the outputs use), a picture of more than 64 MiB of pixels is first
// checked whole without them, so that a damaged image is refused before
// room is taken for its pixels.
// `beside`, when given, runs on the calling thread while the workers walk.
bool walk_theme(const IndexFile& index, std::span<const uint8_t> theme, const std::string& file,
                std::vector<DecodedImage>& rooms, const PictureVisitor& visit, Error& error,
                size_t& fault_picture, DecodeOutput output = DecodeOutput::pixels,
                const std::function<void()>& beside = {});

}  // namespace kopra::viewer
