// Retrieval layer: the error an account reports in its events ("fetchStopped",
// "TestResultReceived", an outgoing account's send error). It carries the text for the user,
// whether the fetch must stop, and the error number that the desktop's advice is chosen by
// (the session's numbers, see retrieval/mailerror.h). Listeners of the account watcher see it
// flattened into "haserror", "errormessage" and "errornumber", which cross the local link.
#pragma once

#include "core/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>

class OVMailException;

class AccountError : public OVException {
public:
    AccountError(std::string message, bool stopFetch, std::int32_t errorNumber = 0);
    // "TCP Error " and the number; the fetch must stop.
    explicit AccountError(std::int32_t errorNumber);
    // The session's error with its text and number.
    AccountError(const OVMailException& error, bool stopFetch);

    [[nodiscard]] bool mustStopFetch() const noexcept { return myStopFetch; }
    [[nodiscard]] std::int32_t errorNumber() const noexcept { return myErrorNumber; }

    [[nodiscard]] std::shared_ptr<OVException> clone() const override;

protected:
    [[nodiscard]] std::string getfullmessage() const override { return message(); }
    [[nodiscard]] std::string getErrorType() const override { return "AccountError"; }

private:
    bool myStopFetch;
    std::int32_t myErrorNumber;
};
using AccountErrorPtr = std::shared_ptr<AccountError>;
