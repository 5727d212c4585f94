/*
 * Builds the program's error object, which carries a message, a severity level, a trail of
 * locations and named parameters, and can wrap another exception whose message and kind are read
 * once, when it is wrapped. FullMessage() turns these into the text for the log, and handle()
 * either quits the program or broadcasts a log entry with a copy of the exception attached.
 * OVAssertion reuses the class to check a condition and then either throw itself or pass itself to
 * the log.
 */
#include "core/exceptions.h"

#include "core/localize.h"
#include "core/log.h"

#include <typeinfo>
#include <variant>

namespace {

struct WrappedInfo {
    std::string message;
    std::string type;
    bool quit = false;
};

// What the log says about an error that is not one of ours: its message and the word for its
// kind.
WrappedInfo describe(const std::exception_ptr& error) {
    WrappedInfo info;
    if (!error)
        return info;
    // Rethrowing is the way to learn the type behind an exception_ptr; the first matching handler
    // wins, so the order matters for types derived from one another.
    try {
        std::rethrow_exception(error);
    } catch (const QuittingNow& e) {
        // Only a QuittingNow sets quit, which handle() turns into quitting the program.
        info = {e.what(), {}, true};
    } catch (const OVException& e) {
        info = {e.message(), e.errorType(), false};
    } catch (const OVNilObjectError& e) {
        info = {e.what(), "nilobject"};
    } catch (const std::bad_cast& e) {
        info = {e.what(), "illegalCast"};
    } catch (const OVKeyNotFoundError& e) {
        info = {e.what(), "KeyNotFound"};
    } catch (const std::out_of_range& e) {
        info = {e.what(), "outofbounds"};
    } catch (const OVRegexError& e) {
        info = {e.what(), "regEx"};
    } catch (const OVTypeMismatchError& e) {
        info = {e.what(), "typeMismatch"};
    } catch (const std::bad_variant_access& e) {
        info = {e.what(), "typeMismatch"};
    } catch (const std::bad_alloc& e) {
        info = {e.what(), "outOfMemory"};
    } catch (const OVXmlError& e) {
        info = {e.what(), "XML"};
    } catch (const std::exception& e) {
        info = {e.what(), {}};
    } catch (...) {
    }
    // Anything not derived from std::exception leaves message and type empty.
    return info;
}

} // namespace

OVException::OVException() : OVException(std::string()) {}

OVException::OVException(std::string message)
    : std::runtime_error("OVException"), myMessage(std::move(message)) {
    applyDefaultLevel();
}

OVException::OVException(std::exception_ptr wrapped, std::string_view location, std::string message)
    : std::runtime_error("OVException"), myMessage(std::move(message)), myOriginal(std::move(wrapped)) {
    const WrappedInfo info = describe(myOriginal);
    myOriginalMessage = info.message;
    myOriginalType = info.type;
    myOriginalIsQuit = info.quit;
    addLocation(location);
    applyDefaultLevel();
}

void OVException::applyDefaultLevel() {
    // A level of 0 counts as unset and becomes Unexpected; any other value is kept.
    const int level = getErrorLevel();
    myLevel = level == 0 ? Unexpected : level;
}

std::shared_ptr<OVException> OVException::clone() const {
    return std::make_shared<OVException>(*this);
}

void OVException::addLocation(std::string_view location) {
    if (!location.empty())
        myStack.emplace_back(location);
}

// Takes the first non-empty of getErrorType() and the wrapped exception's kind, and otherwise
// names the kind after the level.
std::string OVException::errorType() const {
    std::string type = getErrorType();
    if (!type.empty())
        return type;
    if (!myOriginalType.empty())
        return myOriginalType;
    return myLevel == Developer ? "Developer" : "Unknown";
}

std::string OVException::fullStackTrace() const {
    // The platform gives no call stack of an exception here, so the trail stands alone.
    std::string trace;
    // Joins the locations in the order they were added: "a" then "b" gives "a < b"; no locations
    // give an empty trail.
    for (const auto& location : myStack) {
        if (!trace.empty())
            trace += " < ";
        trace += location;
    }
    return trace;
}

// getfullmessage() wins when it is not empty; otherwise a wrapped exception's own message replaces
// myMessage, even when that message is empty.
std::string OVException::FullMessage() const {
    std::string message = getfullmessage();
    if (message.empty())
        message = myOriginal ? myOriginalMessage : myMessage;
    // Nothing to say stays nothing: an empty message is not dressed up with the trail, so an
    // error below level 5 without a message writes no entry at all.
    if (message.empty() || mySuppressDebugInfo || !(OVLog::debugMode() || myLevel > Error))
        return message;
    // The four parts go to the template as one text, joined with "|" in the order kind, severity,
    // trail, message.
    const std::string severity = myLevel == Warning ? OVLocalized("OVException.kWarning", "warning")
                                                    : OVLocalized("OVException.kError", "error");
    return OVLog::fillintheBlanks(
        OVLocalized("OVException.errMessage", "There was a \\1 \\2 in \\3. \\4"),
        {errorType() + "|" + severity + "|" + fullStackTrace() + "|" + message});
}

void OVException::handle() const {
    const std::string message = FullMessage();
    // Fatal level or a wrapped QuittingNow quits before anything is logged.
    if (myLevel == Fatal || myOriginalIsQuit) {
        OVLog::quitProgram();
        return;
    }
    // An empty message is still logged at Unexpected level; at any other level it writes nothing.
    if (message.empty() && myLevel != Unexpected)
        return;
    auto entry = OVLog::makeEntry(message, myLevel);
    entry->setReport(report());
    entry->setErr(clone());
    OVLog::log().broadcast(entry);
}

void OVException::addNamedParameter(std::string_view name, OVVariant value) {
    myParameters.setValue(name, std::move(value));
}

OVVariant OVException::namedParameter(std::string_view name) const {
    return myParameters.value(name);
}

std::shared_ptr<OVException> OVAssertion::clone() const {
    return std::make_shared<OVAssertion>(*this);
}

// Message and level are stored even when the condition holds; on failure a copy is thrown when
// raise is set, and otherwise it goes to the log, with the message doubling as its location and
// nothing raised again.
void OVAssertion::test(bool condition, std::string message, int level, bool raise) {
    setMessage(message);
    setLevel(level);
    if (condition)
        return;
    if (raise)
        throw *this;
    OVLog::process(std::make_exception_ptr(*this), message, false);
}
