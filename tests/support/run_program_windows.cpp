// The Windows side of the test support: running a program with
// CreateProcessW, the command line quoted for the C runtime, standard output
// and standard error into two files, standard input from NUL, no shell;
// named pipes (none in the file system) and the user's rights.

#include <windows.h>

#include <optional>
#include <utility>

#include "platform/windows_command_line.h"
#include "platform/windows_text.h"
#include "support/test_support.h"

namespace kopra::test {
namespace {

struct HandleCloser {
    HANDLE h = nullptr;
    ~HandleCloser() {
        if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

HANDLE open_inheritable(const fs::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The words of a shell-style "A=1 B='x y'" prefix, quotes removed.
std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    char quote = 0;
    for (char c : text) {
        if (quote) {
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '\'' || c == '"') {
            quote = c;
            in_word = true;
        } else if (c == ' ' || c == '\t') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// Sets variables for the children started while it lives and restores the
// previous values afterwards.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::string& prefix) {
        for (const auto& word : split_words(prefix)) {
            size_t eq = word.find('=');
            if (eq == std::string::npos || eq == 0) continue;
            std::wstring name = platform::ansi_to_wide(word.substr(0, eq));
            std::optional<std::wstring> old;
            DWORD n = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
            if (n > 0) {
                std::wstring value(n, L'\0');
                n = GetEnvironmentVariableW(name.c_str(), value.data(), n);
                value.resize(n);
                old = std::move(value);
            }
            saved_.emplace_back(name, std::move(old));
            SetEnvironmentVariableW(name.c_str(), platform::ansi_to_wide(word.substr(eq + 1)).c_str());
        }
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            SetEnvironmentVariableW(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

// The output as the C runtime's text mode reads it back: each CR LF becomes
// a line feed. (The launcher tests check the CR LF bytes themselves.)
std::string text_mode(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

}  // namespace

RunResult run_program(const fs::path& program, const std::vector<std::string>& args,
                      const fs::path& cwd, const std::string& env_prefix) {
    RunResult r;
    fs::path exe = program;
    std::error_code ec;
    if (exe.extension().empty() && !fs::exists(exe, ec)) exe += ".exe";

    TempDir capture;
    HandleCloser in{open_inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING)};
    HandleCloser out{open_inheritable(capture / "out", GENERIC_WRITE, CREATE_ALWAYS)};
    HandleCloser err{open_inheritable(capture / "err", GENERIC_WRITE, CREATE_ALWAYS)};
    if (in.h == INVALID_HANDLE_VALUE || out.h == INVALID_HANDLE_VALUE ||
        err.h == INVALID_HANDLE_VALUE) {
        r.err = "run_program: cannot open the capture files";
        return r;
    }

    std::vector<std::wstring> wide_args;
    for (const auto& a : args) wide_args.push_back(platform::ansi_to_wide(a));
    std::wstring line = platform::build_command_line<wchar_t>(exe.native(), wide_args);

    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.h;
    si.hStdOutput = out.h;
    si.hStdError = err.h;
    PROCESS_INFORMATION pi{};
    {
        ScopedEnvironment env(env_prefix);
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                            cwd.empty() ? nullptr : cwd.c_str(), &si, &pi)) {
            r.err = "run_program: cannot start the program (error " +
                    std::to_string(GetLastError()) + ")";
            return r;
        }
    }
    HandleCloser process{pi.hProcess};
    HandleCloser thread{pi.hThread};
    DWORD code = 0;
    if (WaitForSingleObject(pi.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(pi.hProcess, &code)) {
        r.status = static_cast<int>(code);
    }
    // Close our write handles before reading the files back.
    CloseHandle(out.h);
    out.h = nullptr;
    CloseHandle(err.h);
    err.h = nullptr;
    r.out = text_mode(read_text(capture / "out"));
    r.err = text_mode(read_text(capture / "err"));
    return r;
}

bool make_fifo(const fs::path&) { return false; }

// File permissions here do not keep the owner from reading a file.
bool running_as_root() { return true; }

}  // namespace kopra::test
