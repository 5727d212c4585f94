/*
 * Times named tasks in one process-wide record of three dictionaries keyed by name. startTask
 * stamps a start in microseconds of the steady clock, endTask adds the time since that stamp to
 * the task's total and counts a run, and report formats the totals. Every access holds the
 * record's single mutex.
 */
#include "core/benchmarking.h"

#include "core/asciicase.h"
#include "core/dictionary.h"
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

struct Tasks {
    std::mutex lock;
    OVDictionary started; // start time, microseconds
    OVDictionary totals;  // accumulated microseconds
    OVDictionary runs;    // completed runs
};

// Created on first use and kept for the life of the process.
Tasks& tasks() {
    static Tasks instance;
    return instance;
}

// The steady clock is used so that changes to the wall clock cannot distort a measured duration.
std::int64_t microseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

// Caller holds the lock.
std::string line(const Tasks& all, const std::string& name) {
    return std::string(name) + "\t" +
           Benchmarking::secondsText(all.totals.value(name).toDouble() / 1e6) + "\t" +
           std::to_string(all.runs.value(name).toInt64());
}

} // namespace

namespace Benchmarking {

void startTask(std::string_view name) {
    Tasks& all = tasks();
    std::lock_guard guard(all.lock);
    all.started.setValue(name, microseconds());
}

void endTask(std::string_view name) {
    const std::int64_t now = microseconds();
    Tasks& all = tasks();
    std::lock_guard guard(all.lock);
    if (!all.started.hasKey(name))
        return;
    // Elapsed time is in microseconds and the total is kept as a double, which line() divides by
    // 1e6; for example, 1500000 microseconds prints as "1.5".
    const auto elapsed = static_cast<double>(now - all.started.value(name).toInt64());
    all.totals.setValue(name, all.totals.value(name, 0.0).toDouble() + elapsed);
    all.runs.setValue(name, all.runs.value(name, 0).toInt64() + 1);
}

std::string report(std::string_view name) {
    Tasks& all = tasks();
    std::lock_guard guard(all.lock);
    std::string out;
    // Only tasks that have completed at least one run appear, because only endTask writes totals;
    // an unknown name therefore yields an empty string.
    for (const auto& entry : all.totals) {
        if (!name.empty() && !OVAsciiCase::equal(name, entry.first))
            continue;
        if (!out.empty())
            out += "\n";
        out += line(all, entry.first);
    }
    return out;
}

void logDump() {
    // The report is taken before logging, so that no lock is held while log writers run.
    const std::string text = "\n---BENCHMARK DATA---\n" + report() + "\n---END BENCHMARK DATA---";
    OVLog::AddLogEntry(text, OVException::Status);
}

std::string secondsText(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    std::string out = text;
    // Trailing zeros are trimmed, but one digit always stays after the point: "1.500" becomes
    // "1.5", "2.000" becomes "2.0", and "0.125" is left as it is.
    while (out.size() > 1 && out.back() == '0' && out[out.size() - 2] != '.')
        out.pop_back();
    return out;
}

} // namespace Benchmarking
