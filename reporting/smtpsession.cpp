// Reporting layer: the SMTP session.
#include "reporting/smtpsession.h"

#include "core/log.h"
#include "reporting/smtpaddress.h"
#include "reporting/smtpdata.h"
#include "reporting/smtptext.h"
#include "retrieval/mailtls.h"

#include <QHostAddress>
#include <QSslSocket>
#include <utility>

namespace {

// The reply codes the steps wait for; a step that gets any other code treats the reply as a
// refusal or a failure, by the rules of that step.
constexpr int kReady = 220;
constexpr int kOk = 250;
constexpr int kForwarded = 251;
constexpr int kAuthenticated = 235;
constexpr int kChallenge = 334;
constexpr int kStartData = 354;
constexpr int kClosing = 421;

// A reply as the user and the log may see it: the code and the server's text, cleaned.
std::string replyText(const SmtpReply& reply) {
    // Gives the code, a blank, then the reply's lines joined by blanks and cleaned for the log.
    // For example, 550 with the lines "no such user" and "try again" becomes "550 no such user try
    // again".
    return std::to_string(reply.code) + " " + SmtpText::forLog(reply.text());
}

// Only in debug mode is the line written, under "SMTP >" for what goes out and "SMTP <" for what
// comes in.
void trace(std::string_view direction, std::string_view text) {
    if (OVLog::debugMode())
        OVLog::AddDebugEntry("SMTP " + std::string(direction) + " " + std::string(text));
}

} // namespace

SmtpTimeouts SmtpTimeouts::scaled(double factor) const {
    // Each duration is multiplied and then cut toward zero by the cast. With factor 0.001, the
    // 3-minute data block wait of 180000 ms becomes 180 ms.
    const auto scale = [factor](Duration value) {
        return Duration(static_cast<Duration::rep>(static_cast<double>(value.count()) * factor));
    };
    SmtpTimeouts out;
    out.greeting = scale(greeting);
    out.command = scale(command);
    out.mail = scale(mail);
    out.recipient = scale(recipient);
    out.dataStart = scale(dataStart);
    out.dataBlock = scale(dataBlock);
    out.dataEnd = scale(dataEnd);
    return out;
}

SmtpSession::SmtpSession(SmtpServerSettings settings, SmtpTimeouts timeouts, QObject* parent)
    : QObject(parent), mySettings(std::move(settings)), myTimeouts(timeouts) {
    // Single-shot, and restarted by each expect, so only the wait for the latest command can time
    // out.
    myTimer.setSingleShot(true);
    connect(&myTimer, &QTimer::timeout, this, &SmtpSession::onTimeout);
}

SmtpSession::~SmtpSession() {
    // The socket is cut loose from the session before abort, so that any signal abort raises
    // cannot reach a session that is being destroyed.
    if (mySocket) {
        mySocket->disconnect(this);
        mySocket->abort();
    }
}

bool SmtpSession::add(SmtpMessage message) {
    // Once QUIT is sent the queue is no longer read, and after a failure it has already been
    // emptied, so a message added then would never be reported.
    if (myStep == Step::Quit || myStep == Step::Ended)
        return false;
    myQueue.push_back(std::move(message));
    return true;
}

void SmtpSession::start() {
    // Only the first call does anything. Bad settings fail at once, inside this call: every queued
    // message is reported NotSent and finished is emitted before start returns.
    if (myStep != Step::Idle)
        return;
    mySending = true;
    if (const std::string problem = mySettings.problem(); !problem.empty()) {
        fail(SmtpErrors::kSettings, problem);
        return;
    }
    connectSocket();
}

void SmtpSession::connectSocket() {
    const OVMailTls tls = ovMailTlsConfiguration(QString::fromStdString(mySettings.caFile));
    // A problem with the CA file is only logged; the connection still uses the configuration that
    // was built.
    if (!tls.caFileProblem.isEmpty())
        OVLog::AddLogEntry(tls.caFileProblem.toStdString(), OVException::Warning);
    mySocket = std::make_unique<QSslSocket>();
    mySocket->setSslConfiguration(tls.configuration);
    // The certificate is matched against the configured host name.
    mySocket->setPeerVerifyName(QString::fromStdString(mySettings.host));
    connect(mySocket.get(), &QSslSocket::readyRead, this, &SmtpSession::readReplies);
    connect(mySocket.get(), &QSslSocket::encrypted, this, &SmtpSession::onEncrypted);
    connect(mySocket.get(), &QSslSocket::errorOccurred, this, &SmtpSession::onSocketError);
    connect(mySocket.get(), &QSslSocket::disconnected, this, &SmtpSession::onDisconnected);
    // The SSL errors are only kept to explain a failed handshake in onSocketError; they are never
    // ignored, so a certificate that fails ends the handshake.
    connect(mySocket.get(), &QSslSocket::sslErrors, this,
            [this](const QList<QSslError>& errors) { mySslErrors = errors; });
    // Both write signals drive dataProgress, because which one fires depends on whether the socket
    // is encrypted yet.
    connect(mySocket.get(), &QSslSocket::bytesWritten, this, &SmtpSession::dataProgress);
    connect(mySocket.get(), &QSslSocket::encryptedBytesWritten, this, &SmtpSession::dataProgress);
    const auto host = QString::fromStdString(mySettings.host);
    const auto port = static_cast<quint16>(mySettings.port);
    // The greeting wait starts before the connection is even made, so it also bounds the
    // connection and, with implicit TLS, the handshake.
    expect(Step::Greeting, myTimeouts.greeting);
    if (mySettings.tls == SmtpTls::Implicit)
        mySocket->connectToHostEncrypted(host, port);
    else
        mySocket->connectToHost(host, port);
}

// --- replies ----------------------------------------------------------------------------------

void SmtpSession::readReplies() {
    // A read may carry part of a reply; next() then has nothing, and the session waits for the
    // next readyRead.
    const QByteArray bytes = mySocket->readAll();
    try {
        myReader.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const SmtpReplyError& error) {
        fail(SmtpErrors::kProtocol, error.what());
        return;
    }
    const std::optional<SmtpReply> reply = myReader.next();
    if (!reply)
        return;
    trace("<", replyText(*reply));
    // The client sends one command at a time, so one reply answers it; more came unasked.
    if (myReader.holdsInput())
        return fail(SmtpErrors::kProtocol,
                    "The SMTP server " + mySettings.host + " sent replies that nothing asked for.");
    handleReply(*reply);
}

void SmtpSession::handleReply(const SmtpReply& reply) {
    // The step names the command still waiting for its answer. Idle, Handshake and Ended expect no
    // reply, so a reply in those steps reaches the default case.
    switch (myStep) {
    case Step::Greeting:
        return afterGreeting(reply);
    case Step::Ehlo:
    case Step::Helo:
        return afterEhlo(reply);
    case Step::StartTls:
        return afterStartTls(reply);
    case Step::AuthPlain:
    case Step::AuthLogin:
    case Step::AuthLoginUser:
    case Step::AuthLoginPassword:
    case Step::AuthSasl:
    case Step::AuthSaslAnswer:
        return afterAuth(reply);
    case Step::Mail:
        return afterMail(reply);
    case Step::Recipient:
        return afterRecipient(reply);
    case Step::Data:
        return afterData(reply);
    case Step::DataEnd:
        return afterDataEnd(reply);
    case Step::Reset:
        if (reply.code != kOk)
            return failWithReply(reply);
        return nextMessage();
    case Step::Quit:
        // After QUIT, any reply ends the session as a clean finish, with code 0.
        return end({});
    default:
        return fail(SmtpErrors::kProtocol,
                    "The server sent a reply that nothing asked for: " + replyText(reply));
    }
}

void SmtpSession::afterGreeting(const SmtpReply& reply) {
    if (reply.code != kReady)
        return failWithReply(reply);
    Q_EMIT connected(QString::fromStdString(SmtpText::forLog(reply.text())));
    send(SmtpCommands::ehlo(clientName()), Step::Ehlo, myTimeouts.command);
}

void SmtpSession::afterEhlo(const SmtpReply& reply) {
    // A server that does not know EHLO (500, 502) is greeted with HELO, and offers nothing.
    if (myStep == Step::Ehlo && (reply.code == 500 || reply.code == 502) && !myEhloRefused) {
        myEhloRefused = true;
        return send(SmtpCommands::helo(clientName()), Step::Helo, myTimeouts.command);
    }
    if (reply.code != kOk)
        return failWithReply(reply);
    myCapabilities = myStep == Step::Ehlo ? SmtpCapabilities::fromEhlo(reply) : SmtpCapabilities{};
    // After the handshake the second EHLO sees an encrypted socket, so STARTTLS is not asked for
    // twice. A server that offers no STARTTLS is used in the clear.
    if (!mySocket->isEncrypted() && myCapabilities.startTls)
        return send(SmtpCommands::startTls(), Step::StartTls, myTimeouts.command);
    authenticate();
}

void SmtpSession::afterStartTls(const SmtpReply& reply) {
    if (reply.code != kReady)
        return failWithReply(reply);
    // Whatever came after the reply, before TLS, could only be an attacker's.
    if (mySocket->bytesAvailable() > 0)
        return fail(SmtpErrors::kProtocol,
                    "The server sent more after its answer to STARTTLS than the answer.");
    // The handshake is timed with the command wait; onEncrypted acts only in this step.
    expect(Step::Handshake, myTimeouts.command);
    mySocket->startClientEncryption();
}

void SmtpSession::onEncrypted() {
    // With implicit TLS the greeting follows; after STARTTLS the client greets again and
    // forgets what it learnt in the clear.
    if (myStep != Step::Handshake)
        return;
    // Capabilities learnt in the clear are replaced by the reply to this new EHLO, and a new HELO
    // fallback is allowed.
    myReader.clear();
    myEhloRefused = false;
    send(SmtpCommands::ehlo(clientName()), Step::Ehlo, myTimeouts.command);
}

void SmtpSession::authenticate() {
    // An OAuth account always goes the token way, whether or not the server listed AUTH.
    if (mySettings.oauth)
        return authenticateWithToken();
    // With no user set, or no AUTH offered, the session sends its messages without logging in.
    if (mySettings.user.empty() || !myCapabilities.auth)
        return nextMessage();
    if (!myCapabilities.authPlain && !myCapabilities.authLogin)
        return fail(SmtpErrors::kLogIn,
                    "The SMTP server " + mySettings.host +
                        " offers no way to log in that Kestrix knows (PLAIN or LOGIN).");
    if (!mySocket->isEncrypted())
        OVLog::AddLogEntry("The SMTP server " + mySettings.host +
                               " offers no STARTTLS: the password goes to it without encryption.",
                           OVException::Warning);
    // PLAIN is chosen whenever it is offered, since it needs one round trip; LOGIN is used only
    // when PLAIN is missing.
    if (myCapabilities.authPlain)
        return sendSecret(SmtpCommands::authPlain(mySettings.user, mySettings.password),
                          Step::AuthPlain);
    send(SmtpCommands::authLogin(), Step::AuthLogin, myTimeouts.command);
}

void SmtpSession::authenticateWithToken() {
    if (!mySocket->isEncrypted())
        return fail(SmtpErrors::kLogIn, "The SMTP server " + mySettings.host +
                                            " offers no TLS, and an access token is only ever "
                                            "sent over TLS.");
    const auto mechanism =
        OVSasl::choose(myCapabilities.authOAuthBearer, myCapabilities.authXOAuth2);
    if (!mechanism)
        return fail(SmtpErrors::kLogIn, "The SMTP server " + mySettings.host +
                                            " offers no way to sign in with an access token "
                                            "(OAUTHBEARER or XOAUTH2).");
    // The mechanism is kept so that afterAuth can answer a challenge in the same mechanism.
    myMechanism = *mechanism;
    const OVSasl::Credentials credentials{mySettings.user, mySettings.password, mySettings.host,
                                          mySettings.port};
    sendSecret(SmtpCommands::authSasl(OVSasl::name(myMechanism),
                                      OVSasl::initialResponse(myMechanism, credentials)),
               Step::AuthSasl);
}

void SmtpSession::afterAuth(const SmtpReply& reply) {
    // A token refused: the server's reasons come as a challenge, which gets the mechanism's
    // answer; its refusal follows.
    if (myStep == Step::AuthSasl && reply.code == kChallenge)
        return sendSecret(SmtpCommands::saslAnswer(OVSasl::errorAnswer(myMechanism)),
                          Step::AuthSaslAnswer);
    if ((myStep == Step::AuthSasl || myStep == Step::AuthSaslAnswer) &&
        reply.code != kAuthenticated)
        return fail(reply.isPermanent() ? SmtpErrors::kTokenRefused : reply.code,
                    "The SMTP server refused the access token: " + replyText(reply));
    // LOGIN works in turns: the first 334 gets the user, the second the password, and only a 235
    // after the password counts.
    if (myStep == Step::AuthLogin && reply.code == kChallenge)
        return sendSecret(SmtpCommands::authLoginAnswer(mySettings.user), Step::AuthLoginUser);
    if (myStep == Step::AuthLoginUser && reply.code == kChallenge)
        return sendSecret(SmtpCommands::authLoginAnswer(mySettings.password),
                          Step::AuthLoginPassword);
    // A 235 that comes before the password is sent is still treated as a failure.
    if (reply.code != kAuthenticated || myStep == Step::AuthLogin || myStep == Step::AuthLoginUser)
        return failWithReply(reply);
    nextMessage();
}

// --- messages ---------------------------------------------------------------------------------

void SmtpSession::nextMessage() {
    // Messages are taken from the queue one at a time, so messages added while the session runs
    // are picked up here.
    myCurrent.reset();
    while (!myQueue.empty()) {
        Current current{std::move(myQueue.front()), {}, 0};
        myQueue.pop_front();
        current.data = SmtpData::encode(current.message.source);
        const std::string problem = unsendable(current.message, current.data);
        // myCurrent is set before any report, because report reads the message's id from it and
        // then clears it.
        myCurrent = std::move(current);
        if (!problem.empty()) {
            report(SmtpOutcome::Refused, SmtpErrors::kUnsendable, problem);
            // A message that cannot be sent is reported as Refused, and the loop tries the next
            // one without any command going to the server.
            continue;
        }
        SmtpCommands::MailOptions options;
        if (myCapabilities.size)
            options.size = myCurrent->data.size();
        options.eightBitMime = SmtpData::hasEightBitText(myCurrent->message.source);
        return send(SmtpCommands::mailFrom(myCurrent->message.from, options), Step::Mail,
                    myTimeouts.mail);
    }
    // An empty queue, including one that was empty from the start, leads straight to QUIT.
    send(SmtpCommands::quit(), Step::Quit, myTimeouts.command);
}

std::string SmtpSession::unsendable(const SmtpMessage& message, const std::string& data) const {
    // The checks run in order and the first problem found is returned; an empty string means the
    // message can be sent.
    if (message.recipients.empty())
        return "The message has no recipient.";
    if (std::string problem = SmtpAddress::problem(message.from); !problem.empty())
        return "The sender's address cannot be used. " + problem;
    for (const std::string& address : message.recipients) {
        if (std::string problem = SmtpAddress::problem(address); !problem.empty())
            return problem;
    }
    if (SmtpData::hasNul(message.source))
        return "The message holds a NUL byte, which mail cannot carry.";
    if (SmtpData::hasEightBitText(message.source) && !myCapabilities.eightBitMime)
        return "The message holds 8-bit text, and the server " + mySettings.host +
               " does not accept it (it offers no 8BITMIME).";
    // A limit of 0 means no limit. The encoded data is measured, so with a limit of 1000 a
    // 1001-byte encoding is refused.
    if (myCapabilities.sizeLimit > 0 && data.size() > myCapabilities.sizeLimit)
        return "The message is larger than the " + std::to_string(myCapabilities.sizeLimit) +
               " bytes that the server " + mySettings.host + " accepts.";
    return {};
}

void SmtpSession::afterMail(const SmtpReply& reply) {
    if (reply.code != kOk)
        return failMessage(reply);
    // unsendable has refused any message without recipients, so front() always has an element.
    myCurrent->recipient = 0;
    send(SmtpCommands::rcptTo(myCurrent->message.recipients.front()), Step::Recipient,
         myTimeouts.recipient);
}

// Every recipient must be taken: a message that reached only some of them could not be sent
// again without reaching those twice.
void SmtpSession::afterRecipient(const SmtpReply& reply) {
    if (reply.code != kOk && reply.code != kForwarded)
        return failMessage(reply);
    const auto& recipients = myCurrent->message.recipients;
    // With three recipients, the first reply raises the index to 1 and sends the second; after the
    // third reply the index is 3, and DATA follows.
    if (++myCurrent->recipient < recipients.size())
        return send(SmtpCommands::rcptTo(recipients[myCurrent->recipient]), Step::Recipient,
                    myTimeouts.recipient);
    send(SmtpCommands::data(), Step::Data, myTimeouts.dataStart);
}

void SmtpSession::afterData(const SmtpReply& reply) {
    if (reply.code != kStartData)
        return failMessage(reply);
    trace(">", "(the message, " + std::to_string(myCurrent->data.size()) + " bytes)");
    // The step is set before the write, so that dataProgress, which ignores every other step, can
    // restart the timer as blocks leave.
    expect(Step::DataEnd, myTimeouts.dataBlock);
    // All the data goes to the socket in one call; the socket then sends it out block by block.
    mySocket->write(myCurrent->data.data(), static_cast<qint64>(myCurrent->data.size()));
}

// While the data goes out, each block written restarts the block time-out; once all is written
// the longer wait for the server's verdict begins.
void SmtpSession::dataProgress() {
    if (myStep != Step::DataEnd)
        return;
    // Both buffers must be empty. With TLS the plain buffer can empty while encrypted bytes still
    // wait to leave.
    const bool written = mySocket->bytesToWrite() == 0 && mySocket->encryptedBytesToWrite() == 0;
    myTimer.start(written ? myTimeouts.dataEnd : myTimeouts.dataBlock);
}

void SmtpSession::afterDataEnd(const SmtpReply& reply) {
    // A verdict before the data was all written would leave the rest of it to be read as
    // commands: the connection cannot be trusted any more, and the message counts as not sent.
    if (mySocket->bytesToWrite() > 0 || mySocket->encryptedBytesToWrite() > 0)
        return fail(SmtpErrors::kProtocol, "The SMTP server " + mySettings.host +
                                               " answered before the message was complete.");
    // A 421 leaves myCurrent set, so fail reports the message as NotSent rather than Refused.
    if (reply.code == kClosing)
        return failWithReply(reply);
    if (reply.code == kOk)
        report(SmtpOutcome::Sent, reply.code, SmtpText::forLog(reply.text()));
    else
        report(reply.isTransient() ? SmtpOutcome::Deferred : SmtpOutcome::Refused, reply.code,
               replyText(reply));
    nextMessage();
}

// A refusal within a transaction fails that message; RSET ends the transaction, and the next
// message follows. A server that closes down (421) ends the session instead.
void SmtpSession::failMessage(const SmtpReply& reply) {
    // A reply that is neither 4xx nor 5xx, for example a 250 to MAIL that wrongly came as 354,
    // cannot be read as a refusal and ends the session.
    if (reply.code == kClosing || !(reply.isTransient() || reply.isPermanent()))
        return failWithReply(reply);
    report(reply.isTransient() ? SmtpOutcome::Deferred : SmtpOutcome::Refused, reply.code,
           replyText(reply));
    // A 250 to RSET leads to the next message; any other code ends the session.
    send(SmtpCommands::rset(), Step::Reset, myTimeouts.command);
}

void SmtpSession::report(SmtpOutcome outcome, int code, std::string text) {
    SmtpMessageResult result{myCurrent->message.id, outcome, code, std::move(text)};
    // It is cleared before the signal, so fail cannot report the same message a second time.
    myCurrent.reset();
    Q_EMIT messageDone(result);
}

// --- the connection ---------------------------------------------------------------------------

void SmtpSession::send(const std::string& command, Step next, SmtpTimeouts::Duration timeout) {
    trace(">", SmtpCommands::forTrace(command, false));
    expect(next, timeout);
    mySocket->write(command.data(), static_cast<qint64>(command.size()));
}

void SmtpSession::sendSecret(const std::string& command, Step next) {
    // Unlike send, it always waits for the command time-out, and it tells forTrace whether the
    // command is a bare login answer.
    trace(">", SmtpCommands::forTrace(command, next != Step::AuthPlain && next != Step::AuthSasl));
    expect(next, myTimeouts.command);
    mySocket->write(command.data(), static_cast<qint64>(command.size()));
}

void SmtpSession::expect(Step next, SmtpTimeouts::Duration timeout) {
    // The step changes before the command is written, so the reply is always matched against the
    // new step.
    myStep = next;
    myTimer.start(timeout);
}

void SmtpSession::onSocketError() {
    // Errors after the end are ignored. During QUIT, every message has already been reported, so a
    // broken connection still counts as a clean finish.
    if (myStep == Step::Ended)
        return;
    if (myStep == Step::Quit)
        return end({});
    const QAbstractSocket::SocketError error = mySocket->error();
    // A handshake that failed on the certificate gets its own code, and the text is built from the
    // SSL errors kept in connectSocket.
    if (error == QAbstractSocket::SslHandshakeFailedError && ovIsCertificateFailure(mySslErrors))
        return fail(SmtpErrors::kCertificate, "The server's certificate could not be verified: " +
                                                  ovCertificateProblem(mySslErrors).toStdString() +
                                                  ".");
    fail(ovMailSocketErrorNumber(error),
         "SMTP server " + mySettings.host + ": " +
             SmtpText::forLog(mySocket->errorString().toStdString()));
}

void SmtpSession::onDisconnected() {
    // A server that closes after QUIT ends the session normally; at any other step, closing is a
    // failure.
    if (myStep == Step::Quit)
        return end({});
    fail(102, "The SMTP server " + mySettings.host + " closed the connection.");
}

void SmtpSession::onTimeout() {
    if (myStep == Step::Quit)
        return end({});
    fail(SmtpErrors::kTimeout, "The SMTP server " + mySettings.host +
                                   " stopped responding. Check your internet connection.");
}

void SmtpSession::failWithReply(const SmtpReply& reply) {
    fail(reply.code, replyText(reply));
}

// Every message not yet reported is NotSent, then the session ends.
void SmtpSession::fail(int code, std::string text) {
    // Only the first failure counts: a second call, or a socket signal raised during this one,
    // finds Ended and returns.
    if (myStep == Step::Ended)
        return;
    myStep = Step::Ended;
    myTimer.stop();
    if (mySocket) {
        // Signals are cut before abort, so the abort cannot call onDisconnected or onSocketError
        // again.
        mySocket->disconnect(this);
        mySocket->abort();
    }
    if (myCurrent)
        report(SmtpOutcome::NotSent, code, text);
    // Each waiting message is made current in turn so that report can read its id, and all get the
    // same code and text.
    while (!myQueue.empty()) {
        myCurrent = Current{std::move(myQueue.front()), {}, 0};
        myQueue.pop_front();
        report(SmtpOutcome::NotSent, code, text);
    }
    mySending = false;
    Q_EMIT finished({code, std::move(text)});
}

// It is reached only from the Quit step, when no message is left waiting. Unlike fail, it lets the
// socket send what it still holds before it closes.
void SmtpSession::end(SmtpSessionEnd how) {
    myStep = Step::Ended;
    myTimer.stop();
    mySocket->disconnect(this);
    mySocket->disconnectFromHost();
    mySending = false;
    Q_EMIT finished(how);
}

std::string SmtpSession::clientName() const {
    QHostAddress local = mySocket->localAddress();
    bool mapped = false;
    const QHostAddress v4(local.toIPv4Address(&mapped));
    if (mapped)
        local = v4;
    return SmtpCommands::addressLiteral(local.toString().toStdString());
}
