// Core layer: task timing. Named tasks are timed across the whole process and their totals
// written to the log on request. Totals are never reset. Safe to use from any thread.
#pragma once

#include <string>
#include <string_view>

namespace Benchmarking {

// Records the start of a run of the task.
void startTask(std::string_view name);
// Adds the time since the task's last start to its total and counts one run; a task that was
// never started is left alone.
void endTask(std::string_view name);
// One line for the named task, or one line per timed task (joined by line ends) for an empty
// name: name, tab, total seconds ("0.0##"), tab, runs. Empty for an unknown task.
[[nodiscard]] std::string report(std::string_view name = {});
// Writes the full report to the log as one status entry between marker lines.
void logDump();

// Seconds as "0.0##": at least one decimal, at most three.
[[nodiscard]] std::string secondsText(double seconds);

// Times one run of the task for the length of a scope, however the scope ends.
class ScopedTask {
public:
    explicit ScopedTask(std::string_view name) : myName(name) { startTask(myName); }
    ~ScopedTask() { endTask(myName); }
    ScopedTask(const ScopedTask&) = delete;
    ScopedTask& operator=(const ScopedTask&) = delete;

private:
    std::string_view myName; // the caller keeps the text alive (in practice a literal)
};

} // namespace Benchmarking
