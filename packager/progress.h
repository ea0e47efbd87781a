#pragma once
// The progress line of a run at a terminal: one line on standard error,
// redrawn in place, e.g.
//
//   KOPRA: 120/480 pictures loaded, 1/3 themes packed, 2.4 s
//
// It is drawn only while a step that takes time runs (loading the pictures,
// the hand-off to the compressor) and erased before anything else is
// printed, so the other lines stand as they would without it. Where standard
// error is no terminal (a pipe, a log, CI) nothing is drawn at all.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace kopra {

// What the steps count as they go; read by the drawing thread.
struct ProgressCounts {
    std::atomic<size_t> pictures_total{0};
    std::atomic<size_t> pictures_loaded{0};
    std::atomic<size_t> themes_total{0};   // 0: no hand-off in this run
    std::atomic<size_t> themes_packed{0};
};

// The line's text. The themes part is left out when `themes_total` is 0.
std::string progress_text(size_t pictures_loaded, size_t pictures_total, size_t themes_packed,
                          size_t themes_total, std::chrono::steady_clock::duration passed);

class ProgressLine {
public:
    // Draws on `terminal` when `enabled`; a disabled line writes nothing
    // ever. The time passed counts from here.
    ProgressLine(std::ostream& terminal, bool enabled);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    ProgressCounts counts;

    // Draws the line now and then keeps it up to date (every
    // REDRAW_INTERVAL) until hide(). Where no thread can be started the line
    // is drawn only now and when hidden.
    void show();
    // Erases the line and stops drawing; once it returns, the terminal's
    // line is empty and the caller may print.
    void hide();

    // How often a shown line is redrawn.
    static constexpr std::chrono::milliseconds REDRAW_INTERVAL{100};

private:
    void draw_locked();
    void erase_locked();
    void keep_drawing();

    std::ostream& terminal_;
    const bool enabled_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool shown_ = false;
    bool ending_ = false;
    size_t drawn_length_ = 0;  // the visible length of the line on the terminal, 0 when erased
    std::string drawn_;        // the text last drawn
    std::thread drawer_;       // started by the first show()
};

}  // namespace kopra
