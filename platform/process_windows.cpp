// Starting programs on Windows: CreateProcessW with a command line quoted by
// the C runtime's rules (no shell in between), standard output and standard
// error both going to one temporary file (or one each, when asked for
// separately) that the parent reads back after the program ends, so that a
// talkative child never blocks on a full pipe. Standard input is NUL.

#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/windows_command_line.h"
#include "platform/windows_text.h"

namespace kopra::platform {
namespace {

// A kernel handle closed by its owner.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() noexcept {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// The system's text for an error code, without the trailing line end.
std::string system_message(DWORD code) {
    std::string text = std::system_category().message(static_cast<int>(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text + " (error " + std::to_string(code) + ")";
}

// An inheritable handle to a new temporary file, removed by the system when
// the last handle to it closes.
UniqueHandle make_capture_file(Error& error) {
    wchar_t dir[MAX_PATH + 1];
    DWORD len = GetTempPathW(MAX_PATH + 1, dir);
    if (len == 0 || len > MAX_PATH) {
        error = Error(ErrorKind::process, "no temporary folder: " + system_message(GetLastError()));
        return {};
    }
    wchar_t name[MAX_PATH + 1];
    if (GetTempFileNameW(dir, L"kpr", 0, name) == 0) {
        error = Error(ErrorKind::process, "cannot create a temporary file: " + system_message(GetLastError()));
        return {};
    }
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    UniqueHandle file(CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                                  CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    if (!file) {
        error = Error(ErrorKind::process, "cannot open a temporary file: " + system_message(GetLastError()));
        DeleteFileW(name);
    }
    return file;
}

// Reads `length` bytes from `at` (fewer when the file ends first).
void read_part(HANDLE file, uint64_t at, uint64_t length, std::string& out) {
    LARGE_INTEGER from{};
    from.QuadPart = static_cast<LONGLONG>(at);
    if (!SetFilePointerEx(file, from, nullptr, FILE_BEGIN)) return;
    char buf[16384];
    DWORD got = 0;
    while (length > 0 &&
           ReadFile(file, buf, static_cast<DWORD>(std::min<uint64_t>(length, sizeof buf)), &got, nullptr) &&
           got > 0) {
        out.append(buf, got);
        length -= got;
    }
}

// What the program wrote into its capture file, as kept_output keeps it.
std::string read_capture(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) return {};
    return kept_output(static_cast<uint64_t>(size.QuadPart),
                       [file](uint64_t at, uint64_t count, std::string& out) { read_part(file, at, count, out); });
}

// The name part of an environment entry "NAME=VALUE". The hidden entries
// of the current folder per drive ("=C:=C:\\dir") start with "=".
std::wstring_view entry_name(std::wstring_view entry) {
    return entry.substr(0, entry.find(L'=', 1));
}

// Two variable names compared as Windows compares them: code by code, case
// ignored. CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN.
int compare_names(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE);
}

// The launcher's own environment with `settings` laid over it, as the block
// CreateProcessW takes: "NAME=VALUE" texts sorted by name without regard to
// case, each ended by a zero, and one zero more. False, with the reason in
// `error`, for a name that is empty or holds "=".
bool make_environment_block(const Environment& settings, std::wstring& block, Error& error) {
    if (!check_variable_names(settings, error)) return false;
    std::vector<std::wstring> entries;
    if (wchar_t* own = GetEnvironmentStringsW()) {
        for (const wchar_t* p = own; *p; p += entries.back().size() + 1) entries.emplace_back(p);
        FreeEnvironmentStringsW(own);
    }
    for (const auto& [name, value] : settings) {
        // Replaces the launcher's variable, or an earlier setting of the name.
        const std::wstring wide_name = ansi_to_wide(name);
        std::erase_if(entries, [&](const std::wstring& e) {
            return compare_names(entry_name(e), wide_name) == CSTR_EQUAL;
        });
        entries.push_back(wide_name + L'=' + ansi_to_wide(value));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        return compare_names(entry_name(a), entry_name(b)) == CSTR_LESS_THAN;
    });
    block.clear();
    for (const auto& e : entries) {
        block += e;
        block += L'\0';
    }
    block += L'\0';
    return true;
}

class WindowsLauncher final : public ProcessLauncher {
public:
    int start(const std::filesystem::path& program, const std::vector<std::string>& args,
              const std::filesystem::path& working_dir, Error& error,
              const LaunchOptions& options) override {
        // CreateProcessW adds no extension to the program it is given.
        std::filesystem::path exe = program;
        std::error_code ec;
        if (exe.extension().empty() && !std::filesystem::exists(exe, ec)) exe += L".exe";

        std::vector<std::wstring> wide_args;
        wide_args.reserve(args.size());
        for (const auto& a : args) wide_args.push_back(ansi_to_wide(a));
        std::wstring line = build_command_line<wchar_t>(exe.native(), wide_args);

        std::wstring environment;
        if (!options.environment.empty() &&
            !make_environment_block(options.environment, environment, error)) {
            return -1;
        }

        UniqueHandle capture = make_capture_file(error);
        if (!capture) return -1;
        UniqueHandle error_capture;
        if (options.separate_error) {
            error_capture = make_capture_file(error);
            if (!error_capture) return -1;
        }
        SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
        UniqueHandle input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &sa, OPEN_EXISTING, 0, nullptr));
        if (!input) {
            error = Error(ErrorKind::process, "cannot open NUL: " + system_message(GetLastError()));
            return -1;
        }

        // Only the standard handles are inherited, not the capture files of
        // other programs started at the same time.
        std::vector<HANDLE> inherit = {input.get(), capture.get()};
        if (error_capture) inherit.push_back(error_capture.get());
        SIZE_T attr_size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
        std::vector<unsigned char> attr_buf(attr_size);
        auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
        if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) {
            error = Error(ErrorKind::process, "cannot prepare the start: " + system_message(GetLastError()));
            return -1;
        }
        struct AttrListGuard {
            LPPROC_THREAD_ATTRIBUTE_LIST list;
            ~AttrListGuard() { DeleteProcThreadAttributeList(list); }
        } attr_guard{attrs};
        if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                       inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error = Error(ErrorKind::process, "cannot prepare the start: " + system_message(GetLastError()));
            return -1;
        }

        STARTUPINFOEXW si{};
        si.StartupInfo.cb = sizeof si;
        si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        si.StartupInfo.hStdInput = input.get();
        si.StartupInfo.hStdOutput = capture.get();
        si.StartupInfo.hStdError = error_capture ? error_capture.get() : capture.get();
        si.lpAttributeList = attrs;

        PROCESS_INFORMATION pi{};
        const wchar_t* cwd = working_dir.empty() ? nullptr : working_dir.c_str();
        const DWORD flags = EXTENDED_STARTUPINFO_PRESENT |
                            (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT);
        if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                            environment.empty() ? nullptr : environment.data(), cwd,
                            &si.StartupInfo, &pi)) {
            DWORD code = GetLastError();
            error = Error(ErrorKind::process, "cannot start " + narrow_name(exe) + ": " + system_message(code));
            return -1;
        }
        CloseHandle(pi.hThread);
        int handle = next_handle_++;
        running_.emplace(handle, Running{UniqueHandle(pi.hProcess), std::move(capture),
                                         std::move(error_capture)});
        return handle;
    }

    ProcessOutcome wait(int handle) override { return wait_for(handle, nullptr); }

    ProcessOutcome wait_until(int handle, Deadline deadline) override { return wait_for(handle, &deadline); }

private:
    ProcessOutcome wait_for(int handle, const Deadline* deadline) {
        ProcessOutcome outcome;
        auto it = running_.find(handle);
        if (it == running_.end()) return outcome;
        Running run = std::move(it->second);
        running_.erase(it);
        if (deadline) {
            // Waited for in steps of at most a minute, so that a far deadline
            // never overflows the wait's count of milliseconds.
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                const DWORD ms = left.count() <= 0 ? 0 : static_cast<DWORD>(std::min<int64_t>(left.count(), 60'000));
                if (WaitForSingleObject(run.process.get(), ms) != WAIT_TIMEOUT) break;
                if (left.count() <= 60'000) {
                    TerminateProcess(run.process.get(), 1);
                    outcome.stopped_at_deadline = true;
                    break;
                }
            }
        }
        DWORD code = 0;
        if (WaitForSingleObject(run.process.get(), INFINITE) == WAIT_OBJECT_0 && !outcome.stopped_at_deadline &&
            GetExitCodeProcess(run.process.get(), &code)) {
            outcome.exited = true;
            outcome.exit_status = static_cast<int>(code);
        }
        outcome.output = read_capture(run.capture.get());
        if (run.error_capture) outcome.error_output = read_capture(run.error_capture.get());
        return outcome;
    }

    struct Running {
        UniqueHandle process;
        UniqueHandle capture;
        UniqueHandle error_capture;  // only when standard error is captured on its own
    };
    std::map<int, Running> running_;
    int next_handle_ = 0;
};

bool is_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::unique_ptr<ProcessLauncher> make_os_launcher() { return std::make_unique<WindowsLauncher>(); }

std::filesystem::path executable_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf).parent_path();
        }
        // Truncated: try again with more room (paths may reach 32767).
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::filesystem::path find_program(const std::string& name, const std::filesystem::path& beside) {
    std::filesystem::path file(ansi_to_wide(name));
    std::wstring ext = file.extension().native();
    for (auto& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    if (ext != L".exe") file += L".exe";

    if (!beside.empty() && is_file(beside / file)) return beside / file;

    DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    if (size == 0) return {};
    std::wstring path(size, L'\0');
    size = GetEnvironmentVariableW(L"PATH", path.data(), size);
    path.resize(size);
    size_t from = 0;
    while (from <= path.size()) {
        size_t to = path.find(L';', from);
        if (to == std::wstring::npos) to = path.size();
        std::wstring dir = path.substr(from, to - from);
        // A folder may be written in quotes.
        if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
            dir = dir.substr(1, dir.size() - 2);
        }
        if (!dir.empty() && is_file(std::filesystem::path(dir) / file)) {
            return std::filesystem::path(dir) / file;
        }
        from = to + 1;
    }
    return {};
}

}  // namespace kopra::platform
