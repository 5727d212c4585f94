// Core layer: the system's error types. Code raises an OVException (or a subclass); each
// handler on the way up that cannot recover adds its location and raises it again, until the
// handler that ends a unit of work turns it into a log entry (see OVLog::process).
#pragma once

#include "core/dictionary.h"
#include "core/variant.h"

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class OVException : public std::runtime_error, public OVObject {
public:
    // Levels shared by exceptions and log entries.
    enum Level { Debug = 1, Status = 2, Warning = 3, Error = 4, Developer = 5, Unexpected = 6, Fatal = 7 };

    OVException();
    explicit OVException(std::string message);
    OVException(std::exception_ptr wrapped, std::string_view location, std::string message = {});

    [[nodiscard]] const char* what() const noexcept override { return myMessage.c_str(); }
    [[nodiscard]] const std::string& message() const noexcept { return myMessage; }
    void setMessage(std::string message) { myMessage = std::move(message); }

    // Copies the exception, keeping its class, for log entries and events that outlive it.
    [[nodiscard]] virtual std::shared_ptr<OVException> clone() const;

    void addLocation(std::string_view location);
    [[nodiscard]] const std::vector<std::string>& stack() const noexcept { return myStack; }

    [[nodiscard]] int level() const noexcept { return myLevel; }
    void setLevel(int level) noexcept { myLevel = level; }
    // Whether a user-facing writer should present it; unset means "level above 4".
    [[nodiscard]] bool report() const noexcept { return myReport.value_or(myLevel > 4); }
    void setReport(bool report) noexcept { myReport = report; }
    void setSuppressDebugInfo(bool suppress) noexcept { mySuppressDebugInfo = suppress; }

    [[nodiscard]] std::exception_ptr originalException() const noexcept { return myOriginal; }
    [[nodiscard]] std::string errorType() const;
    [[nodiscard]] std::string fullStackTrace() const;
    [[nodiscard]] std::string FullMessage() const;
    // Quits on a fatal error or a wrapped QuittingNow; otherwise writes the log entry.
    void handle() const;

    void addNamedParameter(std::string_view name, OVVariant value);
    [[nodiscard]] OVVariant namedParameter(std::string_view name) const;

protected:
    // Hooks of subclasses: the message to show, the class's default level, a short type word.
    [[nodiscard]] virtual std::string getfullmessage() const { return {}; }
    [[nodiscard]] virtual int getErrorLevel() const { return 0; }
    [[nodiscard]] virtual std::string getErrorType() const { return {}; }
    // Subclass constructors call this once their hooks can answer.
    void applyDefaultLevel();

private:
    std::string myMessage;
    std::exception_ptr myOriginal;
    std::string myOriginalMessage;
    std::string myOriginalType;
    bool myOriginalIsQuit = false;
    std::vector<std::string> myStack;
    int myLevel = 0;
    OVDictionary myParameters;
    std::optional<bool> myReport;
    bool mySuppressDebugInfo = false;
};

// An assertion that can be tested; error type "FailedAssertion".
class OVAssertion : public OVException {
public:
    using OVException::OVException;
    [[nodiscard]] std::shared_ptr<OVException> clone() const override;
    // Raises itself when the condition is false and raise is true; otherwise logs itself.
    void test(bool condition, std::string message, int level, bool raise);

protected:
    [[nodiscard]] std::string getfullmessage() const override { return message(); }
    [[nodiscard]] std::string getErrorType() const override { return "FailedAssertion"; }
};

class AssertionException : public OVException {
public:
    using OVException::OVException;
};
class PreconditionException : public AssertionException {
public:
    using AssertionException::AssertionException;
};
class PostconditionException : public AssertionException {
public:
    using AssertionException::AssertionException;
};

// Raised to stop the program from anywhere: handling it quits.
class QuittingNow : public std::runtime_error {
public:
    QuittingNow() : std::runtime_error("QuittingNow") {}
};

// Raised inside a worker thread that was asked to stop. Error handlers pass it on untouched,
// so it unwinds the thread's work to its end. Deliberately not a std::exception.
class OVThreadEnding {};

// Error kinds of our own that map to the error-type words of the log.
class OVNilObjectError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};
class OVKeyNotFoundError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};
class OVRegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class OVTypeMismatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class OVXmlError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
