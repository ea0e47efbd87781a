#pragma once
// The Windows command line of a program start. Windows hands a new program
// one string, and its C runtime (like CommandLineToArgvW) splits it back
// into argv by these rules:
//
//   - arguments are separated by blanks (spaces or tabs) outside quotes;
//   - a double quote opens or closes a quoted part, in which blanks are kept;
//   - 2n backslashes followed by a quote give n backslashes, and the quote
//     acts as above; 2n+1 backslashes followed by a quote give n backslashes
//     and a literal quote;
//   - backslashes not followed by a quote are taken literally.
//
// quote_argument() is the inverse: the returned text splits back into
// exactly the given argument. Plain code over strings, so that it builds and
// is tested on every system; the Windows launcher uses it with wide strings.

#include <string>
#include <string_view>
#include <vector>

namespace kopra::platform {

// One argument as it must appear on a command line. An argument that is
// empty or holds a space, tab, newline, vertical tab or double quote is
// wrapped in quotes, with each quote escaped and the backslashes that
// precede a quote (or the closing quote) doubled; any other argument is
// returned unchanged. Called with the character type named:
// quote_argument<wchar_t>(text).
template <class Char>
std::basic_string<Char> quote_argument(std::basic_string_view<Char> arg) {
    auto needs_quotes = [&] {
        if (arg.empty()) return true;
        for (Char c : arg) {
            if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') ||
                c == Char('"')) {
                return true;
            }
        }
        return false;
    };
    if (!needs_quotes()) return std::basic_string<Char>(arg);

    std::basic_string<Char> out;
    out.reserve(arg.size() + 2);
    out += Char('"');
    size_t backslashes = 0;
    for (Char c : arg) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == Char('"')) {
            // The backslashes before a quote are doubled, and one more
            // escapes the quote itself.
            out.append(backslashes * 2 + 1, Char('\\'));
            out += Char('"');
        } else {
            out.append(backslashes, Char('\\'));
            out += c;
        }
        backslashes = 0;
    }
    // Backslashes before the closing quote are doubled so that it closes.
    out.append(backslashes * 2, Char('\\'));
    out += Char('"');
    return out;
}

// The whole command line: the program's path, then each argument, separated
// by single spaces. The program path is always quoted: the runtime reads
// argv[0] up to the closing quote without treating backslashes specially,
// and a Windows path holds no quote.
template <class Char>
std::basic_string<Char> build_command_line(std::basic_string_view<Char> program,
                                           const std::vector<std::basic_string<Char>>& args) {
    std::basic_string<Char> line;
    line += Char('"');
    line += program;
    line += Char('"');
    for (const auto& arg : args) {
        line += Char(' ');
        line += quote_argument(std::basic_string_view<Char>(arg));
    }
    return line;
}

}  // namespace kopra::platform
