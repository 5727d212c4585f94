// Retrieval layer: the errors of a mail-server session. An OVMailException carries the error
// number that the owner and the windows' advice rely on, the text for the user, the number of
// the message it concerns and whether it ends the session (fatal) or only the current command.
#pragma once

#include "core/exceptions.h"
#include "core/future.h"

#include <QAbstractSocket>

#include <memory>
#include <stop_token>
#include <string>

namespace OVMailError {
// Network errors of the socket.
inline constexpr int Refused = 101; // also a handshake that failed for another reason than
                                    // the certificate
inline constexpr int RemoteClosed = 102;
inline constexpr int HostNotFound = 103;
inline constexpr int ConnectTimeout = 104;
inline constexpr int AddressUnavailable = 105;
inline constexpr int UnsupportedOperation = 106;
inline constexpr int InvalidPort = 107;
inline constexpr int Resource = 108;
inline constexpr int OtherNetwork = 109;
// Errors of the session and its protocols.
inline constexpr int SecureConnect = -222;
inline constexpr int Certificate = -223;
inline constexpr int NotLoggedIn = -301;
inline constexpr int Cancelled = -302;
inline constexpr int ClosedWithoutCode = -303;
inline constexpr int WrongMessage = -304;
inline constexpr int Timeout = -305;
inline constexpr int NoSuchMessage = -306;
inline constexpr int ProtocolViolation = -307;
inline constexpr int NoConnectionSettings = -308;
inline constexpr int UnsafeCredentials = -309;
// Of outgoing mail: a message that cannot be sent as it is (8-bit text the server cannot take, a
// NUL byte, a bad address), and a server with no way to log in that both sides know.
inline constexpr int MessageUnsendable = -310;
inline constexpr int NoCommonLogIn = -311;
// The account's password command gave no password.
inline constexpr int PasswordCommandFailed = -312;
// Of OAuth2 sign-in: the server refused the access token (a new one is tried once); the account's
// grant was refused or revoked, so the user must sign in again in the browser; no access token
// could be had for another reason (the provider did not answer, no refresh token).
inline constexpr int TokenRefused = -313;
inline constexpr int SignInAgain = -314;
inline constexpr int NoAccessToken = -315;
} // namespace OVMailError

class OVMailException : public OVException {
public:
    OVMailException(int errorNumber, std::string message, int mailIndex, bool fatal);

    [[nodiscard]] int ErrorNumber() const noexcept { return myErrorNumber; }
    [[nodiscard]] int MailIndex() const noexcept { return myMailIndex; }
    [[nodiscard]] bool fatal() const noexcept { return myFatal; }
    void setFatal(bool fatal) noexcept { myFatal = fatal; }

    [[nodiscard]] std::shared_ptr<OVException> clone() const override;

protected:
    [[nodiscard]] std::string getfullmessage() const override { return message(); }
    [[nodiscard]] std::string getErrorType() const override { return "OVMailException"; }

private:
    int myErrorNumber;
    int myMailIndex;
    bool myFatal;
};
using OVMailExceptionPtr = std::shared_ptr<OVMailException>;

// An empty message gets the text of its number; a message loses a trailing CR LF.
void ovCompleteMailErrorText(OVMailException& error);

// Waits for the future (a stop request raises OVThreadEnding). A value that is an exception is
// raised: a mail error with its text completed, any other error as it is (its trace goes to the
// log when the session handles it, never into the user's text). Any other value answers false.
bool ovMailIsError(const OVFuture& future, const std::stop_token& stop);

// The text of OVMailError::Certificate; the reason without a trailing full stop.
[[nodiscard]] std::string ovCertificateErrorMessage(const std::string& reason);

// The error number of a socket error. A handshake refused because of the certificate is not a
// socket error: see OVMailError::Certificate.
[[nodiscard]] int ovMailSocketErrorNumber(QAbstractSocket::SocketError error);
