// The PNG encoder on its own: what it makes, and how each way of failing is
// told apart (the viewer turns each kind into another line).

#include "viewer/png_writer.h"

#include <gtest/gtest.h>

#include "png_check.h"

namespace kopra::viewer {
namespace {

TEST(PngWriter, EncodesPixelsThatReadBackWidened) {
    const std::vector<uint16_t> pixels = {0x0000, 0xFFFF, 0xF800, 0x07E0, 0x001F, 0x51A2};
    std::vector<uint8_t> file;
    Error error;
    const PngOutput output = [&](std::span<const uint8_t> bytes) {
        file.insert(file.end(), bytes.begin(), bytes.end());
        return true;
    };
    ASSERT_TRUE(encode_png(3, 2, pixels, output, error)) << error.message;
    const auto image = test::read_png_rgb(file);
    ASSERT_TRUE(image.ok);
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.rgb, test::expand_pixels(pixels));
}

TEST(PngWriter, FailuresSayWhatKindTheyAre) {
    const std::vector<uint16_t> six(6, 0x1234);
    const PngOutput keeps = [](std::span<const uint8_t>) { return true; };
    const PngOutput refuses = [](std::span<const uint8_t>) { return false; };
    struct Case {
        const char* label;
        uint32_t width;
        uint32_t height;
        const PngOutput* output;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"no width", 0, 6, &keeps, ErrorKind::argument},
        {"no height", 6, 0, &keeps, ErrorKind::argument},
        {"fewer pixels than width x height", 7, 1, &keeps, ErrorKind::argument},
        {"more pixels than width x height", 5, 1, &keeps, ErrorKind::argument},
        // The output's own failure is what the caller reports, not libpng's.
        {"the output cannot store bytes", 3, 2, &refuses, ErrorKind::io},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Error error;
        EXPECT_FALSE(encode_png(c.width, c.height, six, *c.output, error));
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_FALSE(error.message.empty());
        EXPECT_TRUE(error.path.empty());
    }
}

}  // namespace
}  // namespace kopra::viewer
