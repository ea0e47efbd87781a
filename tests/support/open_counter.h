#pragma once
// How many times each watched file or folder is opened, counted by the
// system itself (inotify on Linux), for tests of work done once per run.

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

namespace kopra::test {

namespace fs = std::filesystem;

// How many times each watched file or folder is opened, as the system tells
// it (inotify): a count no cache in the program can hide.
class OpenCounter {
public:
    OpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A folder's count is of the folder itself being opened (listed), not
    // of the files in it.
    bool watch(const fs::path& path) {
        const int wd = inotify_add_watch(fd_, path.c_str(), IN_OPEN);
        if (wd < 0) return false;
        names_[wd] = path.string();
        return true;
    }
    // Opens per watched path since the watches were set.
    std::map<std::string, int> counts() {
        std::map<std::string, int> opens;
        for (const auto& [wd, name] : names_) opens[name] = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len == 0 && names_.count(event->wd)) {
                    ++opens[names_[event->wd]];
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    }

private:
    int fd_;
    std::map<int, std::string> names_;
};

}  // namespace kopra::test
#endif
