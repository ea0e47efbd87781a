// The quoting of arguments on a Windows command line, checked on every
// system: a table of awkward arguments with the exact text each must become,
// and a reference splitter that follows the C runtime's rules, through which
// every quoted argument (and every short mix of blanks, quotes and
// backslashes) must come back unchanged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace kopra::platform {
namespace {

// Splits a command line's arguments (after the program name) the way the
// Microsoft C runtime and CommandLineToArgvW do.
std::vector<std::string> split_arguments(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            char c = line[i];
            if (!quoted && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                size_t count = 0;
                while (i < n && line[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (c == '"') {
                // A doubled quote inside a quoted part is one literal quote.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

struct QuoteCase {
    std::string arg;
    std::string quoted;
};

// Each case names the fault it would catch.
const QuoteCase kQuoteCases[] = {
    {"plain", "plain"},                          // quoting what needs none
    {"", "\"\""},                                // an empty argument vanishing
    {"a b", "\"a b\""},                          // a space splitting the argument
    {"a\tb", "\"a\tb\""},                        // a tab splitting it
    {"say \"hi\"", "\"say \\\"hi\\\"\""},        // a quote ending the argument
    {"\"", "\"\\\"\""},                          // a lone quote
    {"C:\\dir\\", "C:\\dir\\"},                  // backslashes doubled where not needed
    {"C:\\my dir\\", "\"C:\\my dir\\\\\""},      // a trailing backslash eating the closing quote
    {"a\\\\ b\\\\", "\"a\\\\ b\\\\\\\\\""},      // two trailing backslashes
    {"a\\\"b", "\"a\\\\\\\"b\""},                // a backslash before a quote
    {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},          // two backslashes before a quote
    {"\\\\server\\share", "\\\\server\\share"},  // a UNC path changed
    {"0\\Theme.bin", "0\\Theme.bin"},            // the names the packager passes
    {"-c", "-c"},
    {"name with \"quotes\" and \\ backslash\\", "\"name with \\\"quotes\\\" and \\ backslash\\\\\""},
};

TEST(CommandLineQuoting, TableGivesTheExactText) {
    for (const auto& c : kQuoteCases) {
        EXPECT_EQ(quote_argument<char>(c.arg), c.quoted) << "argument [" << c.arg << "]";
    }
}

TEST(CommandLineQuoting, TableSplitsBackIntoTheArguments) {
    std::vector<std::string> args;
    for (const auto& c : kQuoteCases) args.push_back(c.arg);
    std::string line = build_command_line<char>("C:\\tools\\ORB_ZIP.exe", args);
    ASSERT_EQ(line.rfind("\"C:\\tools\\ORB_ZIP.exe\" ", 0), 0u) << line;
    std::string rest = line.substr(std::string("\"C:\\tools\\ORB_ZIP.exe\"").size());
    EXPECT_EQ(split_arguments(rest), args);
}

// Every argument of up to five characters drawn from a letter, a space, a
// tab, a quote and a backslash survives quoting and splitting.
TEST(CommandLineQuoting, EveryShortMixRoundTrips) {
    const char alphabet[] = {'a', ' ', '\t', '"', '\\'};
    std::vector<std::string> level = {""};
    for (int len = 0; len <= 5; ++len) {
        std::vector<std::string> next;
        for (const auto& s : level) {
            std::vector<std::string> one = {s};
            std::string line = build_command_line<char>("p", one);
            auto back = split_arguments(line.substr(3));
            ASSERT_EQ(back.size(), 1u) << "[" << s << "] as " << line;
            ASSERT_EQ(back[0], s) << "quoted as " << line;
            for (char c : alphabet) next.push_back(s + c);
        }
        level = std::move(next);
    }
}

TEST(CommandLineQuoting, WideStringsQuoteTheSameWay) {
    EXPECT_EQ(quote_argument<wchar_t>(L"my dir\\"), L"\"my dir\\\\\"");
    std::vector<std::wstring> args = {L"-c", L"-9", L"0\\Theme.bin"};
    EXPECT_EQ(build_command_line<wchar_t>(L"C:\\k\\ORB_ZIP.exe", args),
              L"\"C:\\k\\ORB_ZIP.exe\" -c -9 0\\Theme.bin");
}

}  // namespace
}  // namespace kopra::platform
