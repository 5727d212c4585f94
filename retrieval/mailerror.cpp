/*
 * Builds and completes the mail-session errors. textOfNumber supplies the user's text for an error
 * raised without one, and ovCompleteMailErrorText applies it and trims a trailing CR LF.
 * ovMailIsError turns an exception held in a future's value back into a thrown error. The two
 * remaining helpers give the certificate text and map Qt socket errors onto the OVMailError
 * numbers.
 */
#include "retrieval/mailerror.h"

#include "retrieval/mailtexts.h"

#include "core/localize.h"
#include "core/log.h"

#include <string_view>

OVMailException::OVMailException(int errorNumber, std::string message, int mailIndex, bool fatal)
    : OVException(std::move(message)), myErrorNumber(errorNumber), myMailIndex(mailIndex),
      myFatal(fatal) {
    applyDefaultLevel();
}

std::shared_ptr<OVException> OVMailException::clone() const {
    return std::make_shared<OVMailException>(*this);
}

namespace {

// The user's text for an error number that came with no message of its own.
std::string textOfNumber(int number) {
    using namespace OVMailError;
    // HostNotFound (103) lies inside the network range 101 to 109, so it must be tested before the
    // range to get its own text.
    if (number == HostNotFound)
        return ovMailText(OVMailText::TCP103Error);
    if (number >= Refused && number <= OtherNetwork)
        return ovMailText(OVMailText::TCPOtherError);
    switch (number) {
    case Cancelled:
        return ovMailText(OVMailText::UserCancelled);
    case Timeout:
        return ovMailText(OVMailText::ErrorTimeout);
    case NoSuchMessage:
        return ovMailText(OVMailText::ErrorNoSuchMessage);
    case 0:
        return ovMailText(OVMailText::ErrorUnknown);
    default:
        // Numbers with no text of their own are shown by value; for example 42 fills the blank of
        // ErrorNumberMessage with "42".
        return OVLog::fillintheBlanks(ovMailText(OVMailText::ErrorNumberMessage),
                                      {std::to_string(number)});
    }
}

} // namespace

void ovCompleteMailErrorText(OVMailException& error) {
    if (error.message().empty())
        error.setMessage(textOfNumber(error.ErrorNumber()));
    // Only one trailing CR LF is removed, the line ending a server answer usually brings; "-ERR
    // busy\r\n" becomes "-ERR busy".
    if (std::string_view(error.message()).ends_with("\r\n"))
        error.setMessage(error.message().substr(0, error.message().size() - 2));
}

bool ovMailIsError(const OVFuture& future, const std::stop_token& stop) {
    const OVVariant value = future.Value(stop);
    // Mail errors are tested first, so they are raised as OVMailException and keep their number,
    // index and fatal flag.
    if (const auto mailError = value.toObject<OVMailException>()) {
        // The held error is copied before its text is completed, so the object stored in the
        // future is left as it was.
        OVMailException raised(*mailError);
        ovCompleteMailErrorText(raised);
        throw raised;
    }
    // Any other error keeps its trace for the log, out of the text the user sees.
    if (const auto error = value.toObject<OVException>())
        throw OVException(*error);
    return false;
}

std::string ovCertificateErrorMessage(const std::string& reason) {
    // The localized text is looked up once; the reason replaces its blank.
    static const std::string text = OVLocalized(
        "OVMailServer.kErrorCertificate", "The server's certificate could not be verified: \\1.");
    return OVLog::fillintheBlanks(text, {reason});
}

int ovMailSocketErrorNumber(QAbstractSocket::SocketError error) {
    using namespace OVMailError;
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
    // A handshake that failed for a reason other than the certificate counts as a refused
    // connection.
    case QAbstractSocket::SslHandshakeFailedError:
        return Refused;
    case QAbstractSocket::RemoteHostClosedError:
        return RemoteClosed;
    case QAbstractSocket::HostNotFoundError:
        return HostNotFound;
    case QAbstractSocket::SocketTimeoutError:
        return ConnectTimeout;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return AddressUnavailable;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return UnsupportedOperation;
    case QAbstractSocket::SocketResourceError:
        return Resource;
    default:
        // Every other socket error, such as a proxy error, counts as a generic network error.
        return OtherNetwork;
    }
}
