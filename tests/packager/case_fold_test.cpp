// Upper-case folding of names, as the matching of theme overrides uses it:
// one code point at a time by the simple mapping, bytes that are not UTF-8
// kept apart from every character.

#include <gtest/gtest.h>

#include <string>

#include "packager/case_fold.h"
#include "packager/upper_case_table.h"

namespace kopra {
namespace {

TEST(CaseFold, UpperCaseOfOneCodePoint) {
    const struct {
        char32_t c;
        char32_t upper;
        const char* what;
    } cases[] = {
        {U'a', U'A', "ASCII, first"},       {U'z', U'Z', "ASCII, last"},
        {U'A', U'A', "already upper"},      {U'0', U'0', "digit"},
        {U'_', U'_', "below the letters"},  {U'{', U'{', "just past z"},
        {0x00E9, 0x00C9, "e acute"},        {0x00FF, 0x0178, "y diaeresis leaves Latin-1"},
        {0x00F7, 0x00F7, "division sign between the Latin-1 runs"},
        {0x00DF, 0x00DF, "sharp s: its upper case is two letters"},
        {0x00B5, 0x039C, "micro sign"},     {0x0101, 0x0100, "a macron, a run of every other one"},
        {0x0100, 0x0100, "A macron, between"}, {0x0131, 0x0049, "dotless i"},
        {0x017F, 0x0053, "long s"},         {0x03B1, 0x0391, "alpha"},
        {0x03C2, 0x03A3, "final sigma"},    {0x03AD, 0x0388, "epsilon with tonos"},
        {0x0390, 0x0390, "iota with dialytika and tonos: several code points"},
        {0x044F, 0x042F, "ya"},             {0x0451, 0x0401, "io"},
        {0x0561, 0x0531, "Armenian ayb"},   {0x10D0, 0x1C90, "Georgian an"},
        {0x1E01, 0x1E00, "Latin Extended Additional"}, {0x24D0, 0x24B6, "circled a"},
        {0xFF41, 0xFF21, "fullwidth a"},    {0x10428, 0x10400, "Deseret, past 16 bits"},
        {0x1E922, 0x1E900, "Adlam, the last run"}, {0x1E944, 0x1E944, "past the last run"},
        {0x4E00, 0x4E00, "no case"},        {0x10FFFF, 0x10FFFF, "the last code point"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<uint32_t>(upper_case(c.c)), static_cast<uint32_t>(c.upper)) << c.what;
    }
}

TEST(CaseFold, RunsAreOrderedAndApart) {
    const UpperCaseRun* previous = nullptr;
    for (const UpperCaseRun& run : UPPER_CASE_RUNS) {
        EXPECT_LE(run.first, run.last);
        EXPECT_TRUE(run.step == 1 || run.step == 2);
        EXPECT_EQ((run.last - run.first) % run.step, 0u);
        if (previous) {
            EXPECT_LT(previous->last, run.first);
        }
        previous = &run;
    }
}

TEST(CaseFold, NamesEqualAndApart) {
    const struct {
        std::string a;
        std::string b;
        bool equal;
    } cases[] = {
        {"Icon.bmp", "ICON.BMP", true},
        {"caf\xc3\xa9", "CAF\xc3\x89", true},                 // e acute
        {"\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "\xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91", true},  // Greek
        {"\xd1\x8f.bmp", "\xd0\xaf.bmp", true},               // Cyrillic ya
        {"\xf0\x90\x90\xa8", "\xf0\x90\x90\x80", true},       // Deseret, four bytes
        {"stra\xc3\x9f" "e", "STRASSE", false},                // sharp s stays
        {"a.bmp", "a.bmp ", false},
        {"\xc3", "\xc3\x83", false},                          // a lone lead byte is not A tilde
        {"\xc0\x80", std::string("\0", 1), false},            // overlong NUL is no NUL
        {"\xed\xa0\x80", "\xed\xa0\x80", true},               // a surrogate's bytes equal themselves
        {"\xe9", "\xc9", false},                              // Latin-1 bytes are not letters here
        {"\xe9", "\xe9", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fold_name(c.a) == fold_name(c.b), c.equal) << c.a << " / " << c.b;
    }
    EXPECT_EQ(fold_name(std::string("\xff")).size(), 1u);
    EXPECT_NE(fold_name(std::string("\xff")), fold_name(std::string("\xc3\xbf")));  // the byte, not y diaeresis
}

}  // namespace
}  // namespace kopra
