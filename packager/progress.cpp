/*
 * Builds the progress text from the shared atomic counts and draws it in place on the terminal.
 * show() draws at once and starts at most one background thread, keep_drawing(), which redraws
 * every REDRAW_INTERVAL while the line is shown; hide() and the destructor erase it. Every
 * terminal write and the shown_, ending_ and drawn state are touched only under mutex_, so the
 * thread's redraws never interleave with an erase.
 */
#include "packager/progress.h"

#include <algorithm>
#include <exception>
#include <system_error>

namespace kopra {

std::string progress_text(size_t pictures_loaded, size_t pictures_total, size_t themes_packed,
                          size_t themes_total, std::chrono::steady_clock::duration passed) {
    // Whole tenths by integer division: 2437 ms gives 24 tenths, printed below as "2.4 s".
    const auto tenths = std::chrono::duration_cast<std::chrono::milliseconds>(passed).count() / 100;
    std::string text = "KOPRA: " + std::to_string(pictures_loaded) + "/" + std::to_string(pictures_total) +
                       " pictures loaded";
    if (themes_total > 0) {
        text += ", " + std::to_string(themes_packed) + "/" + std::to_string(themes_total) + " themes packed";
    }
    text += ", " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
    return text;
}

ProgressLine::ProgressLine(std::ostream& terminal, bool enabled)
    : terminal_(terminal), enabled_(enabled), start_(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        if (enabled_) erase_locked();
    }
    // The thread is woken and joined outside the lock: it needs mutex_ to see ending_ and leave
    // its loop, so joining while holding it would never return.
    wake_.notify_all();
    if (drawer_.joinable()) drawer_.join();
}

void ProgressLine::show() {
    if (!enabled_) return;
    {
        std::lock_guard lock(mutex_);
        shown_ = true;
        draw_locked();
        // A second show() after a hide() reuses the running thread, which resumes drawing once
        // shown_ is true again.
        if (drawer_.joinable()) return;
        try {
            drawer_ = std::thread([this] { keep_drawing(); });
        } catch (const std::exception&) {
            // No thread: the line stays as drawn until hidden.
        }
    }
}

void ProgressLine::hide() {
    if (!enabled_) return;
    std::lock_guard lock(mutex_);
    shown_ = false;
    erase_locked();
}

void ProgressLine::draw_locked() {
    const std::string text =
        progress_text(counts.pictures_loaded.load(), counts.pictures_total.load(), counts.themes_packed.load(),
                      counts.themes_total.load(), std::chrono::steady_clock::now() - start_);
    // An unchanged visible line is not rewritten, so the thread's redraws cost nothing between
    // count changes.
    if (drawn_length_ > 0 && text == drawn_) return;
    // A carriage return and spaces over what is left of a longer line:
    // every terminal understands these, escape sequences not everywhere.
    std::string line = "\r" + text;
    // Padding covers the tail of the longest line drawn so far: 40 visible over a new 36 gets 4
    // spaces.
    if (drawn_length_ > text.size()) line.append(drawn_length_ - text.size(), ' ');
    terminal_ << line;
    terminal_.flush();
    drawn_ = text;
    // The maximum, not the new length, because the padding spaces stay on the terminal and
    // erase_locked() must cover them too.
    drawn_length_ = std::max(drawn_length_, text.size());
}

void ProgressLine::erase_locked() {
    if (drawn_length_ == 0) return;
    terminal_ << '\r' << std::string(drawn_length_, ' ') << '\r';
    terminal_.flush();
    drawn_length_ = 0;
    drawn_.clear();
}

void ProgressLine::keep_drawing() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        // Returns on the interval or on the destructor's notify; ending_ is checked again, so no
        // draw follows the destructor's erase.
        wake_.wait_for(lock, REDRAW_INTERVAL);
        if (shown_ && !ending_) draw_locked();
    }
}

}  // namespace kopra
