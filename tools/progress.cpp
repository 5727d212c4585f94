/*
 * Draws a one-line progress bar in place on a stream, drawing over itself with a carriage return
 * and an erase-to-end-of-line sequence. advance redraws the bar, clear wipes the line, and text
 * builds the line from the numbers.
 */
#include "tools/progress.h"

#include <unistd.h>

namespace {
constexpr std::size_t kBarWidth = 20;
constexpr std::size_t kShowAbove = 50;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
} // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total, bool enabled, std::FILE* out,
                         std::string unit)
    : myLabel(std::move(label)), myUnit(std::move(unit)), myTotal(total), myEnabled(enabled),
      myOut(out) {}

bool ProgressBar::shouldShow(std::size_t total) {
    return total > kShowAbove && ::isatty(STDERR_FILENO) == 1;
}

std::string ProgressBar::text(const std::string& label, std::size_t done, std::size_t total,
                              double perSecond, const std::string& unit) {
    // For 1234 of 3023, 20 * 1234 / 3023 gives 8 filled cells; a total of 0 shows a full bar.
    const std::size_t filled = total ? kBarWidth * std::min(done, total) / total : kBarWidth;
    char line[160];
    std::snprintf(line, sizeof line, "%-8s %zu/%zu [%s%s] %.0f %s/s", label.c_str(), done, total,
                  std::string(filled, '#').c_str(), std::string(kBarWidth - filled, '.').c_str(),
                  perSecond, unit.c_str());
    return line;
}

void ProgressBar::advance(std::size_t done) {
    if (!myEnabled)
        return;
    const auto now = std::chrono::steady_clock::now();
    // Skips a redraw within 100 ms of the last one, but always draws once done reaches the total.
    if (myShown && now - myLastDrawn < kRedrawInterval && done < myTotal)
        return;
    myLastDrawn = now;
    const double seconds = std::chrono::duration<double>(now - myStart).count();
    // The rate is the average since the bar was made.
    const double perSecond = seconds > 0 ? done / seconds : 0;
    // \033[K erases whatever a longer earlier line left to the right.
    std::fprintf(myOut, "\r%s\033[K", text(myLabel, done, myTotal, perSecond, myUnit).c_str());
    std::fflush(myOut);
    myShown = true;
}

void ProgressBar::clear() {
    if (!myShown)
        return;
    std::fputs("\r\033[K", myOut);
    std::fflush(myOut);
    myShown = false;
}
