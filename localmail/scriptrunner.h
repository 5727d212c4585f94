// Local mail layer: the runner of the e-mail programs' control scripts. A control script is an
// executable file in the installed scripts folder; it is run with the handler's name (in lower
// case) as its first argument and the handler's arguments after it, answers on standard output
// and fails with a non-zero exit and a message on standard error.
//
// What may run: the name is a plain file name (not empty, no "/", no leading "."); the file is a
// regular file inside the folder, owned by the user, executable by the user and writable by
// nobody else, and the folder is owned by the user and writable by nobody else. Symbolic links
// are refused, so nothing outside the folder runs.
//
// How it runs: straight from its path with the arguments as given (no shell ever sees them), in
// a process group of its own, with "KESTRIX_MAIL_SUPPORT" naming the support folder. A secret
// goes on standard input only. A run that takes longer than its time-out, or writes more than
// its output limit on either channel, is killed with its whole group and fails; so does a run
// whose stop token is triggered.
//
// A run blocks the calling thread until the script ends (it runs a local event loop there);
// the agent runs scripts on a worker thread, never on its main thread.
#pragma once

#include "core/exceptions.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// A script that cannot run or that failed. A failed run keeps the script's exit status as its
// error number; a refused or unreadable script has the number 0.
class OVAppleScriptException : public OVException {
public:
    explicit OVAppleScriptException(std::string message, int errorNumber = 0);
    [[nodiscard]] std::shared_ptr<OVException> clone() const override;
    [[nodiscard]] int errorNumber() const noexcept { return myErrorNumber; }

protected:
    [[nodiscard]] std::string getfullmessage() const override { return message(); }
    [[nodiscard]] std::string getErrorType() const override { return "OVAppleScriptException"; }

private:
    int myErrorNumber;
};

// How long a script may run and how much it may write.
struct OVScriptLimits {
    std::chrono::milliseconds timeout{30000};
    // For standard output and for standard error, each.
    qint64 maxOutput = 1 << 20;
};

class OVAppleScript {
public:
    using Limits = OVScriptLimits;

    // The script of that name in the folder; raises OVAppleScriptException with the script's
    // absolute path + " is not a valid script file" when it may not run.
    OVAppleScript(const QString& folder, const QString& name, QString supportFolder,
                  Limits limits = {});

    // Runs the handler (its name is passed in lower case) with the arguments; no argument at all
    // is passed as one empty argument. The answer is standard output without its final line
    // break. The secret, when given, is standard input. A failure raises
    // OVAppleScriptException "Script Error #" + exit status + ": " + standard error, unless
    // exceptionHandler takes it (answers true), which makes the answer empty.
    [[nodiscard]] std::string evaluate(std::string_view handler,
                                       const std::vector<std::string>& arguments = {},
                                       const std::optional<std::string>& secret = {},
                                       std::stop_token stop = {});
    // A property is a handler without arguments.
    [[nodiscard]] std::string ASproperty(std::string_view name) { return evaluate(name); }

    [[nodiscard]] const QString& path() const noexcept { return myPath; }

    // Asked about every failed run; true when it took care of the failure.
    std::function<bool(const OVAppleScriptException&)> exceptionHandler;

private:
    struct Run;

    [[nodiscard]] Run run(const QStringList& arguments, const std::optional<std::string>& secret,
                          std::stop_token stop) const;

    QString myPath;
    QString mySupportFolder;
    Limits myLimits;
};
