/*
 * Writes log entries of warning level and above to a stream as "<program>: <message>". Its helper
 * functions turn errors into short sentences for the user.
 */
#include "tools/stderrlog.h"

#include <cctype>

StandardErrorWriter::StandardErrorWriter(std::string program, std::FILE* out)
    : OVLogEventHandler(OVException::Warning), myProgram(std::move(program)), myOut(out) {
    attachToLog();
}

StandardErrorWriter::~StandardErrorWriter() {
    OVEventGlobals::stopListening(this);
}

void StandardErrorWriter::setBeforeWrite(std::function<void()> hook) {
    std::lock_guard guard(myLock);
    myBeforeWrite = std::move(hook);
}

void StandardErrorWriter::report(const OVLogEntry& entry) {
    std::lock_guard guard(myLock);
    // The lock keeps lines from different threads whole and runs the hook just before each line.
    if (myBeforeWrite)
        myBeforeWrite();
    std::fprintf(myOut, "%s: %s\n", myProgram.c_str(), entry.message().c_str());
    std::fflush(myOut);
}

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const OVException& exception) {
        // An OVException with no message of its own falls back to the exception it wraps; with
        // neither, the text is "unknown error".
        if (!exception.message().empty())
            return exception.message();
        if (exception.originalException())
            return describeError(exception.originalException());
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
    }
    return "unknown error";
}

std::string asSentence(std::string text) {
    if (text.empty())
        return text;
    // For example, "cannot open x" becomes "Cannot open x.".
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (const char last = text.back(); last != '.' && last != '?' && last != '!')
        text += '.';
    return text;
}
