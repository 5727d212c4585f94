// Tools layer: the progress bar of a long run, drawn on standard error when that is a terminal:
//   learn  1234/3023 [#####.....] 410 msg/s
// (or another unit than messages).
// It redraws at most ten times a second and clears its line when done, so that error lines
// printed meanwhile stay readable.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

class ProgressBar {
public:
    // Shown only when enabled (see shouldShow).
    ProgressBar(std::string label, std::size_t total, bool enabled, std::FILE* out = stderr,
                std::string unit = "msg");
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance(std::size_t done);
    // Removes the bar (before an error line, and at the end).
    void clear();

    // A bar is worth drawing for more than 50 messages on a terminal.
    [[nodiscard]] static bool shouldShow(std::size_t total);
    // The bar's text for the numbers (without the carriage return).
    [[nodiscard]] static std::string text(const std::string& label, std::size_t done,
                                          std::size_t total, double perSecond,
                                          const std::string& unit = "msg");

private:
    std::string myLabel;
    std::string myUnit;
    std::size_t myTotal;
    bool myEnabled;
    bool myShown = false;
    std::FILE* myOut;
    std::chrono::steady_clock::time_point myStart = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point myLastDrawn;
};
