// The host's side of the Cortex-M3 run (scripts/device-check.sh): prints,
// from the host's own unpacking and decoder (format/), the lines that
// tests/device/target/kopra_target_test.c prints on the target for the packed set
// in FOLDER:
//
//   theme N GROUP/NAME WIDTHxHEIGHT KIND FNV1A32
//   done P pictures in T themes
//
//   kopra_device_checksums FOLDER
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "format/image.h"
#include "format/packed_file.h"
#include "format/theme_set.h"

namespace fs = std::filesystem;
using namespace kopra;

// Returns false only when the file cannot be opened, so a missing theme is skipped; a file that
// opens but fails to unpack ends the program with status 1, naming the file.
static bool unpack(const fs::path& file, std::vector<uint8_t>& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::vector<uint8_t> packed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Error error;
    if (!unpack_buffer(packed, out, error)) {
        std::fprintf(stderr, "%s: %s\n", file.string().c_str(), error.message.c_str());
        std::exit(1);
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kopra_device_checksums FOLDER\n");
        return 2;
    }
    const fs::path set = argv[1];
    std::vector<uint8_t> index;
    // Index.bin.gz is required: without it there is no layout to find the pictures by.
    if (!unpack(set / "Index.bin.gz", index)) return 1;
    SetLayout layout;
    Error error;
    if (!decode_index(index, layout, error)) {
        std::fprintf(stderr, "Index.bin: %s\n", error.message.c_str());
        return 1;
    }
    unsigned pictures = 0, themes = 0;
    // Theme folders 0 to 9 are tried in turn; absent ones are skipped and not counted.
    for (int t = 0; t <= 9; ++t) {
        std::vector<uint8_t> theme;
        if (!unpack(set / std::to_string(t) / "Theme.bin.gz", theme)) continue;
        ++themes;
        // Each theme is checked against the index layout before its picture spans are decoded.
        if (!check_theme_frame(theme, layout, error)) return 1;
        for (const SetGroup& group : layout.groups) {
            for (const SetPicture& picture : group.pictures) {
                DecodedImage image;
                if (!check_span(std::span<const uint8_t>(theme).subspan(span_start(group, picture), picture.span), image,
                                error)) {
                    std::fprintf(stderr, "%s/%s: %s\n", group.name.c_str(), picture.name.c_str(), error.message.c_str());
                    return 1;
                }
                // FNV-1a over the pixels, low byte of each 16-bit value first, then high, so the
                // same pixels give the same hash whatever the host's byte order.
                uint32_t h = 2166136261u;
                for (uint16_t v : image.pixels16) {
                    h = (h ^ (v & 0xFFu)) * 16777619u;
                    h = (h ^ (v >> 8)) * 16777619u;
                }
                // Same line format as the target prints, with the hash as eight hex digits, so the
                // two outputs can be compared line by line.
                std::printf("theme %d %s/%s %dx%d %s %08lx\n", t, group.name.c_str(), picture.name.c_str(), image.width,
                            image.height, image.kind == ImageKind::rle4 ? "RLE4" : "PRI0", static_cast<unsigned long>(h));
                ++pictures;
            }
        }
    }
    std::printf("done %u pictures in %u themes\n", pictures, themes);
    // Status 1 when no theme was found at all.
    return themes ? 0 : 1;
}
