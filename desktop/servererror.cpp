/*
 * Builds the text that the account error windows show for a mail server error. The constructor
 * reads the account's id and description once, so later reads do not go through the account
 * record. FetchError and SendError override fullMessage to word the heading for their direction.
 * solution picks one of six fixed diagnosis and remedy pairs: four are chosen by error number, and
 * the other two by whether the message uses words about logging in.
 */
#include "desktop/servererror.h"

#include "retrieval/mailerror.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <array>

namespace {

// A pair of static texts: the diagnosis says what went wrong and the remedy what the user can do;
// solution joins them with one space.
struct Advice {
    const char* diagnosis;
    const char* remedy;
};

constexpr Advice kHostNotFound{
    "Kestrix was unable to locate the server you specified. The mail server for this account "
    "might be wrong. Or there might be a problem with your internet connection.",
    "To fix this, make sure you are connected to the internet and make sure the mail server is "
    "set correctly below. Contact your ISP if you do not know your mail server."};
constexpr Advice kRemoteClosed{
    "The remote server disconnected unexpectedly. This may indicate an intermittent network "
    "problem, non-standard server behavior, or a bug in Kestrix.",
    "If you get this error repeatedly, please report it to Orvale."};
constexpr Advice kRefused{
    "Kestrix was able to locate the server, but the server did not respond as expected. This "
    "happens when you select \"Always use SSL\" in the \"More options...\" window and the server "
    "doesn't support SSL connections.",
    "To fix this, click \"More options...\" below and change the Privacy setting to \"Use SSL "
    "When Possible.\" You may want to contact your ISP and request that they provide secure mail "
    "services."};
constexpr Advice kCertificate{
    "Kestrix was able to reach the server, but could not verify the server's security "
    "certificate, so it did not send your password.",
    "Make sure the mail server below is the name the server's certificate was issued for. If "
    "the server's certificate comes from an authority of your own, name that authority's "
    "certificate file in the setting \"CAFile\"."};
// Chosen for any number other than the four known ones when the message mentions a log-in word.
constexpr Advice kLogIn{
    "Kestrix was able to connect to the server, but the server rejected the connection because "
    "it did not recognize your username or your password.",
    "You must correct your username and/or your password below. Contact your ISP if you need "
    "help entering the correct values."};
// The fallback when neither the number nor the message's words match.
constexpr Advice kOther{
    "Kestrix was able to connect to the server, but the server rejected the connection for some "
    "reason. This probably means that you have an incorrect setting below or in the \"More "
    "Options...\" window.",
    "Please contact your ISP if you need help entering the correct settings."};

// Case-insensitive substring test, so "Invalid USERNAME" matches, and so does "passwords"; the
// spaced form "user name" needs its own entry.
bool mentionsLogIn(const QString& message) {
    constexpr std::array words{"authentication", "username", "user name", "password"};
    return std::any_of(words.begin(), words.end(), [&](const char* word) {
        return message.contains(QLatin1String(word), Qt::CaseInsensitive);
    });
}

// Any number outside the four, including 0 or a negative one, falls to the word test: with the
// message "Authentication failed" the result is kLogIn, with "Mailbox locked" it is kOther. The
// reference is to a namespace-level constant, so it stays valid after the call.
const Advice& adviceFor(int number, const QString& message) {
    switch (number) {
    case OVMailError::HostNotFound:
        return kHostNotFound;
    case OVMailError::RemoteClosed:
        return kRemoteClosed;
    case OVMailError::Refused:
        return kRefused;
    case OVMailError::Certificate:
        return kCertificate;
    default:
        return mentionsLogIn(message) ? kLogIn : kOther;
    }
}

} // namespace

// With a null account, myAccountID keeps its default of -1 and the description stays empty. The
// time defaults to the moment of construction.
ServerError::ServerError(std::shared_ptr<MailAccountRecord> account, std::string message,
                         int number, QDateTime time)
    : myAccount(std::move(account)), myMessage(QString::fromStdString(message)), myNumber(number),
      myTime(std::move(time)) {
    if (myAccount) {
        myAccountID = myAccount->accountID();
        myDescription = QString::fromStdString(myAccount->description());
    }
}

// Only the date follows the user's locale; the clock part is always 24-hour with seconds, whatever
// the locale.
QString ServerError::time() const {
    return QLocale().toString(myTime.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
           myTime.toString(QStringLiteral("HH:mm:ss"));
}

// The two-argument arg fills %1 and %2 in one pass, so a description that contains "%2" is not
// expanded a second time.
QString ServerError::fullMessage() const {
    return QStringLiteral("There was a problem communicating with the server for %1.\n\n%2")
        .arg(myDescription, myMessage);
}

// Static, so the advice can be had from a number and a message without building a ServerError.
QString ServerError::solution(int number, const QString& message) {
    const Advice& advice = adviceFor(number, message);
    return QLatin1String(advice.diagnosis) + QLatin1Char(' ') + QLatin1String(advice.remedy);
}

QString FetchError::fullMessage() const {
    return QStringLiteral("There was a problem fetching mail from the account called %1: %2")
        .arg(description(), message());
}

// Differs from the fetch wording in its separator: a full stop instead of a colon.
QString SendError::fullMessage() const {
    return QStringLiteral("There was a problem sending mail through the account called %1. %2")
        .arg(description(), message());
}
