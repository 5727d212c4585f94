/*
 * Builds account errors from a text, a TCP error number or a session exception; both other
 * constructors delegate to the first, which applies the default level, and clone copies the whole
 * object.
 */
#include "retrieval/accounterror.h"

#include "retrieval/mailerror.h"

AccountError::AccountError(std::string message, bool stopFetch, std::int32_t errorNumber)
    : OVException(std::move(message)), myStopFetch(stopFetch), myErrorNumber(errorNumber) {
    applyDefaultLevel();
}

AccountError::AccountError(std::int32_t errorNumber)
    : AccountError("TCP Error " + std::to_string(errorNumber), true, errorNumber) {}

AccountError::AccountError(const OVMailException& error, bool stopFetch)
    : AccountError(error.message(), stopFetch, error.ErrorNumber()) {}

std::shared_ptr<OVException> AccountError::clone() const {
    return std::make_shared<AccountError>(*this);
}
