/*
 * Implements the kestrix-filter commands on top of the agent's filtering engine. run dispatches on
 * the parsed command and turns any exception that escapes into the Error exit code. The batch
 * commands gather MessageRefs through inputs, and forEachMessage hands them to a MessagePreparer,
 * feeding each prepared item to a per-command step through runStep; runStep reports a failure
 * through fail and carries on. fail sets a failure flag that status turns into the exit code, and
 * it first clears the progress bar of the running loop, the same bar that clearProgressHook clears
 * before log lines. filter instead reads one message from the input and sends it through the
 * filtering queue as a stored record, then writes out either the judged message or the input
 * unchanged.
 */
#include "tools/filtertool.h"

#include "filter/filteringqueue.h"
#include "filter/senders.h"
#include "model/clientagentmodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "tools/preparer.h"
#include "tools/progress.h"
#include "tools/stderrlog.h"
#include "tools/trainer.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <chrono>
#include <fstream>
#include <utility>

using FilterCommandLine::Command;
using FilterCommandLine::ExitCode;
using FilterCommandLine::Options;
using MessageInput::MessageRef;

namespace {

// The database files of the shared data with their write-ahead logs, in bytes.
std::vector<std::pair<std::string, qint64>> databaseSizes() {
    // Each pair is a folder and a database file name in it; the name is also the key stats prints
    // for the size.
    const std::pair<QString, const char*> files[] = {
        {ClientAgentModels::prefFolder(), ClientAgentModels::kSettingsDatabaseName},
        {ClientAgentModels::datafolder(), ClientAgentModels::kEmailDatabaseName},
        {ClientAgentModels::appSupportFolder(), ClientAgentModels::kAccountsDatabaseName},
        {ClientAgentModels::prefFolder(), ClassifierModelCore::kDatabaseFile},
    };
    std::vector<std::pair<std::string, qint64>> out;
    for (const auto& [folder, name] : files) {
        const QString path = QDir(folder).filePath(QString::fromUtf8(name));
        // QFileInfo answers 0 for a file that does not exist, so a database without a write-ahead
        // log counts only its main file, and a missing database counts 0.
        out.emplace_back(name, QFileInfo(path).size() + QFileInfo(path + "-wal").size());
    }
    return out;
}

// Maps the verdict of a record status to the exit code: "good", "spam" and "borderline" each have
// their own code, and any other verdict becomes Error.
ExitCode exitCodeFor(int type) {
    const std::string_view verdict = FilterOutput::verdict(type);
    if (verdict == "good")
        return ExitCode::Good;
    if (verdict == "spam")
        return ExitCode::Spam;
    return verdict == "borderline" ? ExitCode::Borderline : ExitCode::Error;
}

// A message read on standard input, as procmail, maildrop or a Sieve filter hands it over.
struct FilterInput {
    std::string raw;       // exactly what was read
    bool complete = false; // false when the input was larger than the limit
};

// Reads 64 KB blocks until the input ends or more than limit bytes are held. The check runs before
// each read, so raw can end up to one block beyond the limit. Example: with a limit of 100000
// bytes and a 200000-byte input, the second block brings raw to 131072 bytes and the loop stops.
// complete is then false, and the unread rest stays in the stream for filter to copy out.
FilterInput readAll(std::istream& in, std::size_t limit) {
    FilterInput input;
    char buffer[65536];
    while (input.raw.size() <= limit && in.read(buffer, sizeof buffer).gcount() > 0)
        input.raw.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Exactly limit bytes followed by the end of the input still counts as complete.
    input.complete = input.raw.size() <= limit;
    return input;
}

} // namespace

FilterTool::FilterTool(std::istream& in, std::ostream& out, std::ostream& err)
    : myIn(in), myOut(out), myErr(err) {}

// The lambda captures this, so the hook is only valid while the tool lives. Outside a message loop
// it does nothing.
std::function<void()> FilterTool::clearProgressHook() {
    return [this] {
        if (myProgress)
            myProgress->clear();
    };
}

int FilterTool::run(const Options& options) {
    // Any exception a command lets out is reported under the program's name and ends in Error, as
    // Command::None does.
    try {
        switch (options.command) {
        case Command::Learn:
            return learn(options);
        case Command::Classify:
            return classify(options);
        case Command::Online:
            return online(options);
        case Command::Filter:
            return filter();
        case Command::Stats:
            return stats(options);
        case Command::Prune:
            return prune();
        case Command::None:
            break;
        }
    } catch (...) {
        fail("kestrix-filter", describeError(std::current_exception()));
    }
    return ExitCode::Error;
}

// Runs the filter chain with the item as both arguments, then asks the decider for the status it
// would give. The judgement pairs that status with the record's score and the Bayesian
// probability.
FilterOutput::Judgement FilterTool::judge(const std::string& name, FilteringMessage& item) {
    FilteringObjects::filterer().Filter(item, item);
    const int type = FilteringObjects::decider().realStatus(item);
    return {name, item.requireRecord()->Score(), type, item.bayesianState().probability()};
}

// Clears the progress bar first so the message is not drawn over it. myFailed stays set for the
// rest of the run, so one failure makes the command end with Error however many messages succeed.
void FilterTool::fail(const std::string& name, const std::string& error) {
    if (myProgress)
        myProgress->clear();
    myErr << "kestrix-filter: " << name << ": " << asSentence(error) << std::endl;
    myFailed = true;
}

int FilterTool::status() const {
    return myFailed ? ExitCode::Error : ExitCode::Good;
}

// Paths from the command line come first, then each list in the order given; "-" reads a list from
// the tool's input. A list that cannot be opened is reported and skipped. A labelled list with a
// bad line throws before it returns anything, so none of that list's messages are added, while
// earlier lists keep theirs.
std::vector<MessageRef> FilterTool::inputs(const Options& options, bool labelled) {
    std::vector<MessageRef> refs = MessageInput::list(options.paths);
    for (const std::string& list : options.filesFrom) {
        std::ifstream file;
        if (list != "-")
            file.open(list);
        std::istream& in = list == "-" ? myIn : file;
        if (!in) {
            fail(list, "the list cannot be read");
            continue;
        }
        try {
            if (labelled) {
                for (MessageRef& ref : MessageInput::readLabelledList(in))
                    refs.push_back(std::move(ref));
            } else {
                for (MessageRef& ref : MessageInput::list(MessageInput::readPathList(in)))
                    refs.push_back(std::move(ref));
            }
        } catch (const std::invalid_argument& error) {
            fail(list, error.what());
        }
    }
    return refs;
}

void FilterTool::forEachMessage(const char* label, const std::vector<MessageRef>& refs,
                                const Step& step, OVDatabase* held) {
    // The bar is only drawn when progress was enabled and ProgressBar judges the count worth it.
    ProgressBar progress(label, refs.size(),
                         myShowProgress && ProgressBar::shouldShow(refs.size()));
    // Published so that fail and the log hook can clear the bar; it points at a local object and
    // is reset to null before the function returns.
    myProgress = &progress;
    // Worker threads are only requested for more than one message; a single message gets a count
    // of 0.
    MessagePreparer preparer(refs, MessagePreparer::kDefaultCapacity,
                             refs.size() > 1 ? MessagePreparer::defaultWorkerCount() : 0);
    std::size_t done = 0;
    for (std::vector<PreparedMessage> batch = preparer.nextBatch(); !batch.empty();
         batch = preparer.nextBatch()) {
        // Taken only while no message is awaited: a worker that reads the same database
        // meanwhile is never waited for by the holder of its lock.
        std::optional<OVTransaction> chunk;
        // If the transaction cannot be started, held is turned off for the rest of the loop, so
        // later batches do not try again.
        try {
            if (held)
                chunk.emplace(*held);
        } catch (const OVDatabaseException&) {
            held = nullptr; // another program keeps writing to it: read without holding it
        }
        for (PreparedMessage& prepared : batch) {
            // runStep never lets an exception out, so the counter advances and the transaction
            // commits even when a message fails.
            runStep(prepared, step);
            progress.advance(++done);
        }
        // Committed only after the whole batch ran, so the batch's statements on that database
        // share one transaction.
        if (chunk)
            chunk->commit();
        preparer.recycle(std::move(batch));
    }
    // Reset before the local bar goes out of scope, so no later fail reaches it.
    myProgress = nullptr;
}

// A prepared message without an item carries the error that kept it from being built; that error
// is reported and the step is skipped. An exception from the step is reported under the message's
// name, and the loop goes on.
void FilterTool::runStep(PreparedMessage& prepared, const Step& step) {
    if (!prepared.item) {
        fail(prepared.ref->name, prepared.error);
        return;
    }
    try {
        step(*prepared.ref, *prepared.item);
    } catch (...) {
        fail(prepared.ref->name, describeError(std::current_exception()));
    }
}

void FilterTool::printJudgement(const FilterOutput::Judgement& judgement, bool json) {
    myOut << (json ? FilterOutput::jsonLine(judgement) : FilterOutput::textLine(judgement));
}

int FilterTool::learn(const Options& options) {
    const std::vector<MessageRef> refs = inputs(options, false);
    // Every message gets the same label from the command line; isSpam must hold a value here.
    const bool isSpam = *options.isSpam;
    std::size_t learned = 0;
    {
        // The trainer lives in its own block, so it is destroyed before the summary is written.
        Trainer trainer(refs.size());
        forEachMessage("learn", refs, [&](const MessageRef&, FilteringMessage& item) {
            trainer.train(item, isSpam);
            // Counts only steps whose training returned. For example, 3 inputs with one unreadable
            // print "learned 2 spam messages".
            ++learned;
        });
    }
    myOut << "learned " << learned << (isSpam ? " spam" : " good") << " message"
          << (learned == 1 ? "" : "s") << '\n';
    return status();
}

int FilterTool::classify(const Options& options) {
    const std::vector<MessageRef> refs = inputs(options, false);
    // Scoring many messages looks most tokens up: reading the whole table once is far cheaper
    // than a query per token. Nothing is trained here, so a token another program adds
    // meanwhile only goes unseen.
    if (refs.size() >= kPreloadFrom)
        Trainer::classifierModel().preloadAllTokens();
    // The sender look-ups of many messages share one read of the database.
    forEachMessage(
        "classify", refs,
        [&](const MessageRef& ref, FilteringMessage& item) {
            printJudgement(judge(ref.name, item), options.json);
        },
        SenderTable::shared()->db().get());
    return status();
}

int FilterTool::online(const Options& options) {
    const std::vector<MessageRef> refs = inputs(options, true);
    Trainer trainer(refs.size());
    // Each message is judged before it is trained on with its own label, so a judgement reflects
    // only the messages before it in the lists.
    forEachMessage("online", refs, [&](const MessageRef& ref, FilteringMessage& item) {
        printJudgement(judge(ref.name, item), options.json);
        trainer.train(item, *ref.isSpam);
    });
    return status();
}

// The message is stored as the agent stores a collected one (status "waiting to be filtered",
// in the collected folder) and goes through the filtering queue, so the desktop program shows
// it and a correction there retrains the classifier. On any failure the input goes out as it
// came in: a filter in a mail delivery chain must never lose a message.
int FilterTool::filter() {
    FilterInput input = readAll(myIn, kMaximumFilteredMessage);
    std::string output;
    int code = ExitCode::Error;
    try {
        // Nothing is stored for an oversized input; the catch echoes what was read, and the rest
        // of the input is copied after it. The size is given in whole megabytes, for example
        // 33554432 >> 20 shows as 32.
        if (!input.complete)
            throw OVException("The message is larger than " +
                              std::to_string(kMaximumFilteredMessage >> 20) +
                              " MB and was passed on unfiltered.");
        // A leading mbox "From " line is not part of the message; it is kept in fromLine and put
        // back in front of the output.
        const std::string_view body = MessageInput::withoutFromLine(input.raw);
        if (MessageInput::isBlank(body))
            throw OVException("The input is empty: there is no message to filter.");
        const std::string_view fromLine =
            std::string_view(input.raw).substr(0, input.raw.size() - body.size());
        const std::string uid =
            "kestrix-filter." + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        auto record = MessagePreparer::makeRecord(MessageInput::toCRLF(body), uid, 1);
        record->setStatus(MessageTypes::WaitingToBeFiltered);
        record->setFolder(MailFolders::Collected);
        // The record is saved in the waiting status first; the queue's result is read back later
        // from the same record object.
        record->save();
        auto item = std::make_shared<FilteringMessage>(record);
        FilteringObjects::queue().Add(item);
        // wait answers false when the queue has not finished within kFilterTimeoutSeconds (300 s).
        if (!FilteringObjects::queue().wait(std::chrono::seconds(kFilterTimeoutSeconds)))
            throw OVException("The filtering queue did not finish in time.");
        // A record still in the waiting status was not decided even though the queue finished;
        // both cases are failures, so the input is echoed instead.
        if (!item->saved() || record->Status() == MessageTypes::WaitingToBeFiltered)
            throw OVException("The message could not be filtered (see the log).");
        // An input with any CRLF line end gets the record's text as it is; otherwise its line ends
        // are turned to LF.
        const bool crlf = body.find("\r\n") != std::string_view::npos;
        const std::string judged = record->RFC822(true);
        output = std::string(fromLine) + (crlf ? judged : MessageInput::toLF(judged));
        code = exitCodeFor(record->Status());
    } catch (...) {
        fail("filter", describeError(std::current_exception()));
        // An empty output is the signal below to echo the input unchanged.
        output.clear();
    }
    myOut << (output.empty() ? input.raw : output);
    // When the input was cut at the limit, the unread rest follows what was read, so the message
    // goes out whole.
    if (!input.complete)
        myOut << myIn.rdbuf();
    myOut.flush();
    // The exit code comes from the judged status only when a judged message was written.
    return output.empty() ? ExitCode::Error : code;
}

int FilterTool::stats(const Options& options) {
    ClassifierModel& model = Trainer::classifierModel();
    const std::int64_t tokens = model.table()->tokenCount();
    const auto sizes = databaseSizes();
    if (options.json) {
        // Example: {"nham": 10, "nspam": 4, "tokens": 5000, "databases": {...}}, with each
        // database file name as a key and its size in bytes as the value.
        myOut << "{\"nham\": " << model.nham() << ", \"nspam\": " << model.nspam()
              << ", \"tokens\": " << tokens << ", \"databases\": {";
        for (std::size_t i = 0; i < sizes.size(); ++i)
            myOut << (i ? ", " : "") << FilterOutput::jsonString(sizes[i].first) << ": "
                  << sizes[i].second;
        myOut << "}}\n";
        return status();
    }
    // The text form has one tab-separated name and value per line.
    myOut << "good messages\t" << model.nham() << "\nspam messages\t" << model.nspam()
          << "\ntokens\t" << tokens << '\n';
    for (const auto& [name, size] : sizes)
        myOut << name << '\t' << size << " bytes\n";
    return status();
}

int FilterTool::prune() {
    const std::int64_t removed = Trainer::classifierModel().table()->prune();
    // A negative count from prune signals failure; removing 0 tokens is a success.
    if (removed < 0) {
        fail("prune", "pruning failed (see the log)");
        return ExitCode::Error;
    }
    myOut << "pruned " << removed << " token" << (removed == 1 ? "" : "s") << '\n';
    return status();
}
