/*
 * Builds the idle status text from the IdleStatus fields: each fact that applies adds a sentence,
 * the sentences are joined with spaces, and only when none applies does the text fall back to the
 * agent's connection state.
 */
#include "desktop/idlestatus.h"

#include <QLocale>
#include <QStringList>

namespace {

// One account gives "1 proxy account."; two give "2 proxy accounts.".
QString accounts(int count, const char* kind) {
    return QStringLiteral("%1 %2 account%3.")
        .arg(count)
        .arg(QLatin1String(kind))
        .arg(count > 1 ? QStringLiteral("s") : QString());
}

} // namespace

QString IdleStatus::shortTime(const QDateTime& time) {
    // Only the time of day is shown; the date is dropped.
    return QLocale().toString(time.time(), QLocale::ShortFormat);
}

QString IdleStatus::text() const {
    QStringList parts;
    if (lastFetch)
        parts << QStringLiteral("Last mail fetch: ") + shortTime(*lastFetch) + QLatin1Char('.');
    if (lastFetchError)
        parts << QStringLiteral("Check log for recent errors.");
    if (proxyAccounts > 0)
        parts << accounts(proxyAccounts, "proxy");
    if (helperAccounts > 0)
        parts << accounts(helperAccounts, "helper");
    // With a last fetch and two helper accounts the text is "Last mail fetch: <time>. 2 helper
    // accounts." and the connection state is not mentioned.
    if (!parts.isEmpty())
        return parts.join(QLatin1Char(' '));
    return connected ? QStringLiteral("Connected to Kestrix Agent.")
                     : QStringLiteral("Failed to connect to Kestrix Agent. Try quitting and "
                                      "relaunching or logging out and back in.");
}
