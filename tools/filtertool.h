// Tools layer: the commands of kestrix-filter on the agent's own engine - its filter handlers,
// its decision and its filtering queue, over the data the program opened (ProgramData::open and
// FilteringObjects::loadFilters run first).
//
// A message that cannot be read or judged is named on the error output and the run goes on
// with the others; the command then ends with the exit code Error.
#pragma once

#include "filter/filteringmessage.h"
#include "tools/commandline.h"
#include "tools/messageinput.h"
#include "tools/output.h"

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

class OVDatabase;
class ProgressBar;
struct PreparedMessage;

class FilterTool {
public:
    // filter refuses a message larger than this (it is passed on unchanged).
    static constexpr std::size_t kMaximumFilteredMessage = MessageInput::kMaximumMessageSize;
    // Classifying at least this many messages reads the whole token table first.
    static constexpr std::size_t kPreloadFrom = 200;
    // How long filter waits for the filtering queue.
    static constexpr int kFilterTimeoutSeconds = 300;

    FilterTool(std::istream& in, std::ostream& out, std::ostream& err);

    // Draws progress bars on a terminal's standard error.
    void setShowProgress(bool show) noexcept { myShowProgress = show; }
    // Runs before a line goes to the error output (a progress bar clears itself there).
    [[nodiscard]] std::function<void()> clearProgressHook();

    // Runs the command; answers its exit code.
    int run(const FilterCommandLine::Options& options);

    // Judges the item as the pipeline would, without saving or training anything.
    [[nodiscard]] static FilterOutput::Judgement judge(const std::string& name,
                                                       FilteringMessage& item);

private:
    int learn(const FilterCommandLine::Options& options);
    int classify(const FilterCommandLine::Options& options);
    int online(const FilterCommandLine::Options& options);
    int filter();
    int stats(const FilterCommandLine::Options& options);
    int prune();

    // The messages of the paths and lists the user gave; unreadable lists are reported.
    [[nodiscard]] std::vector<MessageInput::MessageRef>
    inputs(const FilterCommandLine::Options& options, bool labelled);
    // Runs each message of the inputs through the step, in order, with a progress bar. With a
    // database, the messages ready at the same time run inside one transaction of it, so that
    // their statements there take its locks once.
    using Step = std::function<void(const MessageInput::MessageRef&, FilteringMessage&)>;
    void forEachMessage(const char* label, const std::vector<MessageInput::MessageRef>& refs,
                        const Step& step, OVDatabase* held = nullptr);
    void runStep(PreparedMessage& prepared, const Step& step);
    void printJudgement(const FilterOutput::Judgement& judgement, bool json);
    void fail(const std::string& name, const std::string& error);
    [[nodiscard]] int status() const;

    std::istream& myIn;
    std::ostream& myOut;
    std::ostream& myErr;
    bool myShowProgress = false;
    bool myFailed = false;
    ProgressBar* myProgress = nullptr; // the bar of the running loop, if any
};
