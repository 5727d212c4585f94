/*
 * Stores each account's password command in a table of the accounts database and runs a command to
 * get a password. run splits the command with shellWords and starts the program directly through
 * QProcess. It then polls the process in short slices, collecting standard output and a bounded
 * part of standard error, and kills it at the deadline or on too much output. Failures raise
 * PasswordCommandError built by fail, with a localized message naming the account; commandOf
 * instead logs errors and returns empty text. Output buffers are overwritten with zeros once the
 * password has been taken from them.
 */
#include "retrieval/passwordcommand.h"

#include "core/localize.h"
#include "core/log.h"
#include "model/coremodels.h"

#include <QProcess>

#include <optional>
#include <string_view>

namespace {

constexpr const char* kTable = "AccountPasswordCommands";
// Each wait lasts at most this long, so output is drained and the deadline checked between waits.
constexpr std::chrono::milliseconds kSlice{50};
// What of the command's standard error reaches the log.
constexpr qsizetype kLoggedErrors = 2000;

// Raises rather than returning null. commandOf catches this and gives empty text, while setCommand
// lets it propagate.
OVDatabasePtr accountsDatabase() {
    OVDatabasePtr database = CoreModels::accountsDatabase();
    if (!database)
        throw OVException("The accounts database is not open.");
    return database;
}

[[noreturn]] void fail(const std::string& accountName, std::string_view key,
                       std::string_view fallback, const std::string& detail = {}) {
    // The message reads: prefix, the account name in quotes, the reason, and then the detail when
    // one is given.
    std::string message =
        OVLocalized("PasswordCommands.kFailedFor", "The password command of the account") + " \"" +
        accountName + "\" " + OVLocalized(key, fallback);
    if (!detail.empty())
        message += " " + detail;
    throw PasswordCommandError(message);
}

// The command's words as a shell splits them: blanks separate words; single quotes keep what they
// enclose; double quotes keep it too, except that a backslash before one of $ ` " \ stands for
// that character; a backslash outside quotes keeps the next character. Nothing is expanded.
// Nothing for an unclosed quote.
std::optional<QStringList> shellWords(std::string_view command) {
    QStringList words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                words << QString::fromStdString(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        // A backslash that is the command's last character has nothing to escape, so it falls
        // through and is kept as it is.
        if (c == '\\' && i + 1 < command.size()) {
            word += command[++i];
        } else if (c == '\'') {
            const std::size_t end = command.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word += command.substr(i + 1, end - i - 1);
            i = end;
        } else if (c == '"') {
            for (++i; i < command.size() && command[i] != '"'; ++i) {
                const bool escape =
                    command[i] == '\\' && i + 1 < command.size() &&
                    std::string_view("$`\"\\").find(command[i + 1]) != std::string_view::npos;
                // Inside double quotes, a backslash before any other character is kept: "a\b"
                // stays a\b.
                word += command[escape ? ++i : i];
            }
            // The loop reached the end without finding the closing double quote.
            if (i >= command.size())
                return std::nullopt;
        } else {
            word += c;
        }
    }
    if (inWord)
        words << QString::fromStdString(word);
    return words;
}

std::string duration(std::chrono::milliseconds time) {
    // For example, 10000 ms gives "10 seconds" and 1500 ms gives "1500 ms".
    return time.count() % 1000 == 0 ? std::to_string(time.count() / 1000) + " seconds"
                                    : std::to_string(time.count()) + " ms";
}

// The command's complaint, for the log: one line, bounded.
std::string errorText(QByteArray errors) {
    errors.truncate(kLoggedErrors);
    // Truncating comes first; simplified then folds newlines and runs of blanks into single
    // spaces, so the complaint fits on one log line.
    return QString::fromUtf8(errors).simplified().toStdString();
}

void logEnd(const std::string& accountName, const QProcess& process, const QByteArray& errors) {
    std::string line = "The password command of the account \"" + accountName + "\" ended";
    line += process.exitStatus() == QProcess::NormalExit
                ? " with exit code " + std::to_string(process.exitCode())
                : " by a signal";
    const std::string complaint = errorText(errors);
    if (!complaint.empty())
        line += "; it said: " + complaint;
    // Runs before run checks the exit code, so the command's complaint is already in the log when
    // the error says to look there.
    OVLog::AddLogEntry(line, process.exitCode() == 0 ? OVException::Debug : OVException::Warning);
}

} // namespace

PasswordCommandError::PasswordCommandError(std::string message) : OVException(std::move(message)) {
    setLevel(OVException::Error);
}

namespace PasswordCommands {

void setup(const OVDatabasePtr& accountsDatabase) {
    // Idempotent. setCommand calls it before every write.
    accountsDatabase->execute({std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
                                   " (accountid integer PRIMARY KEY, command text NOT NULL)",
                               {}});
}

std::string commandOf(std::int64_t accountID) {
    try {
        const OVDatabasePtr database = accountsDatabase();
        // A missing table means no account has a command; reading never creates it.
        if (!database->TableExists(kTable))
            return {};
        const OVRecordSet rows = database->select(
            {std::string("SELECT command FROM ") + kTable + " WHERE accountid = ?", {accountID}});
        // accountid is the primary key, so there is at most one row.
        return rows.eof() ? std::string() : rows.field("command").toString();
    } catch (...) {
        OVLog::process(std::current_exception(), "PasswordCommands.commandOf", false);
        return {};
    }
}

void setCommand(std::int64_t accountID, const std::string& command) {
    const OVDatabasePtr database = accountsDatabase();
    setup(database);
    if (command.empty())
        database->execute(
            {std::string("DELETE FROM ") + kTable + " WHERE accountid = ?", {accountID}});
    else
        database->execute({std::string("INSERT OR REPLACE INTO ") + kTable +
                               " (accountid, command) VALUES (?, ?)",
                           {accountID, command}});
}

std::string run(const std::string& command, const std::string& accountName,
                std::chrono::milliseconds timeout) {
    std::optional<QStringList> split = shellWords(command);
    if (!split)
        fail(accountName, "PasswordCommands.kUnclosedQuote", "has a quote that is not closed.");
    QStringList words = std::move(*split);
    if (words.isEmpty())
        fail(accountName, "PasswordCommands.kEmpty", "is empty.");
    QProcess process;
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    const QString program = words.takeFirst();
    // Opened read-only, so nothing is ever written to the command's standard input.
    process.start(program, words, QIODevice::ReadOnly);
    // The start wait may use the whole time-out, and the deadline is counted only after the start.
    // With 10 s, a command can therefore take up to about 20 s in all.
    if (!process.waitForStarted(static_cast<int>(timeout.count())))
        fail(accountName, "PasswordCommands.kNotStarted",
             "could not start:", process.errorString().toStdString());
    QByteArray output;
    QByteArray errors;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool finished = false;
    while (!finished) {
        // The state check also ends the loop when the process has stopped although the wait
        // reported false.
        finished = process.waitForFinished(static_cast<int>(kSlice.count())) ||
                   process.state() == QProcess::NotRunning;
        // Reading after every slice keeps the pipes drained while the command runs, and the read
        // after the last slice collects what arrived before it exited.
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        errors.truncate(kLoggedErrors);
        const bool late = !finished && std::chrono::steady_clock::now() >= deadline;
        // With kMaximumOutput at 1 << 20, more than 1048576 bytes of output ends the command.
        const bool tooMuch = static_cast<std::size_t>(output.size()) > kMaximumOutput;
        if (late || tooMuch) {
            process.kill();
            // The killed process is waited for before the error is raised, and the partial output
            // is zeroed first.
            process.waitForFinished();
            output.fill('\0');
            // The time-out is checked first, so a command that is both late and too verbose
            // reports the time-out.
            if (late)
                fail(accountName, "PasswordCommands.kTimedOut",
                     "did not finish within " + duration(timeout) + ".");
            fail(accountName, "PasswordCommands.kTooLong", "printed too much.");
        }
    }
    logEnd(accountName, process, errors);
    // Only the first line counts. For example "abc\r\nxyz" gives "abc" once the trailing '\r' is
    // dropped below.
    const qsizetype end = output.indexOf('\n');
    std::string password = output.left(end < 0 ? output.size() : end).toStdString();
    output.fill('\0');
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    // A failing exit discards the password even when one was printed.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        fail(accountName, "PasswordCommands.kFailed",
             "failed (exit code " + std::to_string(process.exitCode()) +
                 "); the log holds what it said.");
    if (password.empty())
        fail(accountName, "PasswordCommands.kNoPassword", "printed no password.");
    return password;
}

} // namespace PasswordCommands
