/*
 * Handles one local POP3 session for an account. IsValidUser splits the "user%server" name, finds
 * the account in the accounts table and either checks the stored password or lets the real server
 * judge the one sent. Either way it starts the account's fetch through startFetch, which keeps the
 * account record and a fresh fetch wait as session state. LoadAccountData, Delete and
 * MarkAsDelivered read that state afterwards. Every attempt starts by clearing the record, and
 * only a successful log-in leaves one set, so the later calls do nothing for a session that never
 * logged in.
 */
#include "localmail/popaccount.h"

#include "core/localize.h"
#include "core/log.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/mailview.h"
#include "retrieval/accountmodels.h"
#include "retrieval/uids.h"

#include <chrono>

namespace {

// CR, LF and NUL never reach a protocol command from a user name or password.
bool fitForProtocol(std::string_view text) {
    // The view is built with an explicit length of 3 so that the NUL is searched for too. A plain
    // literal would end its view at the NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool refusedForSignIn(AccountRecord& account) {
    OVLog::AddLogEntry(
        OVLocalized("KXPOPServerLocalInfo.kSignsInWithOAuth2",
                    "An e-mail program tried to collect mail of an account that signs in with "
                    "OAuth2 through Kestrix Agent, which has no password for it to give: ") +
            account.username() + "@" + account.mailserver() +
            OVLocalized("KXPOPServerLocalInfo.kNotProxied",
                        ". Turn \"proxied\" off for the account and let the e-mail program "
                        "sign in to the provider itself."),
        OVException::Warning);
    // The warning is logged, but the answer is still a refused log-in. The account record stays
    // cleared.
    return false;
}

} // namespace

// Worked example: given "abc" against stored "ab" starts with difference 1 because the sizes
// differ. It then compares a^a, b^b and c^a, since 2 % 2 wraps back to stored[0]. The loop runs
// for the length of the given password only.
bool kxSamePassword(std::string_view given, std::string_view stored) {
    // Every byte of the given password is compared, against the stored one repeated, so that
    // neither the length nor the first difference shows in the time taken.
    unsigned char difference = given.size() == stored.size() ? 0 : 1;
    for (std::size_t at = 0; at < given.size(); ++at) {
        // The modulo keeps the index inside the stored password when the given one is longer.
        const char other = stored.empty() ? '\0' : stored[at % stored.size()];
        difference |= static_cast<unsigned char>(given[at] ^ other);
    }
    // An empty stored password never matches, even an empty given one, where the loop never runs
    // and difference stays 0.
    return difference == 0 && !stored.empty();
}

std::optional<KXPOPServerLocalInfo::LogInName>
KXPOPServerLocalInfo::splitLogInName(std::string_view name) {
    const std::size_t split = name.rfind('%');
    // rfind gives npos when the name has no '%', which is refused like an empty part.
    if (split == std::string_view::npos || split == 0 || split + 1 == name.size())
        return std::nullopt;
    return LogInName{std::string(name.substr(0, split)), std::string(name.substr(split + 1))};
}

KXPOPServerLocalInfo::KXPOPServerLocalInfo(std::shared_ptr<KXProxyFetch> fetch,
                                           OVLocalPopTiming timing)
    : myFetch(std::move(fetch)), myTiming(timing) {}

// The record is cleared first so that a failed attempt cannot leave an account from an earlier
// log-in. Server is set before the lookup, so it names the requested server even when no such
// account exists.
bool KXPOPServerLocalInfo::IsValidUser() {
    myAccountRecord.reset();
    const auto name = splitLogInName(UserName);
    if (!name || !fitForProtocol(UserName) || !fitForProtocol(Password))
        return false;
    Server = name->server;
    const AccountsTablePtr accounts = AccountModels::accountsTable();
    // With no accounts table every log-in is refused.
    const AccountRecordPtr account = accounts ? accounts->GetAccount(Server, name->user) : nullptr;
    if (!account)
        return false;
    // An account with a sign-in provider is refused before its stored password is read.
    if (!account->signInProvider().empty())
        return refusedForSignIn(*account);
    const std::string stored = account->password();
    if (stored.empty())
        return logInThroughServer(account);
    if (!kxSamePassword(Password, stored))
        return false;
    // nullopt makes the fetch log on with the stored password.
    startFetch(account, std::nullopt);
    return true;
}

bool KXPOPServerLocalInfo::logInThroughServer(const AccountRecordPtr& account) {
    // Without a fetch, or while the account is fetching already, the password sent cannot be
    // tried, so the log-in fails.
    if (!myFetch || myFetch->isFetching(account))
        return false;
    startFetch(account, Password);
    if (myFetchWait->loggedOn())
        return true;
    // A refused or unconfirmed log-on clears the record, so the listing and deletions treat the
    // session as never logged in.
    myAccountRecord.reset();
    return false;
}

void KXPOPServerLocalInfo::startFetch(const AccountRecordPtr& account,
                                      std::optional<std::string> password) {
    myAccountRecord = account;
    // Each fetch gets a new wait, with a deadline of now plus the configured fetch wait and the
    // session's stop token, so stop() ends the wait early.
    myFetchWait = std::make_shared<KXFetchWait>(
        std::chrono::steady_clock::now() + myTiming.fetchWait(), myStop.get_token());
    if (!myFetch) {
        // With no fetch the wait hears Stopped at once, so the listing does not wait.
        myFetchWait->hear(KXProxyFetch::Event::Stopped);
        return;
    }
    // The listener holds its own shared_ptr to the wait, so an event arriving on another thread
    // still has a live wait even after the session replaces myFetchWait.
    myFetch->fetch(account, std::move(password),
                   [wait = myFetchWait](KXProxyFetch::Event event) { wait->hear(event); });
}

void KXPOPServerLocalInfo::LoadAccountData() {
    if (!myAccountRecord)
        return;
    // The listing waits for the fetch to stop only when ssl() is 0. Otherwise it lists the stored
    // messages at once.
    if (myAccountRecord->ssl() == 0)
        myFetchWait->untilStopped();
    // Numbers count from 1 and only messages actually remembered get one, so they stay
    // consecutive. With three messages where the second repeats the first UID, the numbers are 1
    // and 2.
    int number = 0;
    for (const MailSummary& message :
         EmailTableView::registered()->offeredTo(myAccountRecord->accountID())) {
        // Two stored messages under one UID would be served as one: the first is offered.
        if (!served(message.uid))
            Remember(std::make_shared<KXServedMailMessage>(
                ++number, static_cast<double>(message.size), message.uid, message.id));
    }
}

std::int64_t KXPOPServerLocalInfo::messageID(const std::string& uid) const {
    const auto message = served(uid);
    return message ? message->ID : -1;
}

std::optional<std::string> KXPOPServerLocalInfo::MessageSource(const std::string& uid) {
    // An unknown UID passes -1 to servedSource.
    return EmailTableView::registered()->servedSource(messageID(uid));
}

void KXPOPServerLocalInfo::MarkAsDelivered(const std::string& uid) {
    const std::int64_t id = messageID(uid);
    // The view check stops an unknown UID (-1) before the table record is fetched and written.
    if (!EmailTableView::registered()->message(id))
        return;
    const EmailRecordCorePtr record = EmailTable::registered()->record(id);
    record->setRetrieved(true);
    // The message is marked retrieved and no longer marked for delivery, then saved.
    record->setDeliver(false);
    record->save();
}

void KXPOPServerLocalInfo::Delete(const std::vector<std::string>& uids) {
    if (!myAccountRecord || uids.empty())
        return;
    // The cast yields null when the UIDs model is missing or of another type. Then no rows are
    // scheduled, but deleteNow still runs.
    const auto model = std::dynamic_pointer_cast<KXUIDsModel>(CoreModels::UIDsModel());
    const std::int64_t accountID = myAccountRecord->accountID();
    for (const std::string& uid : uids) {
        if (const KXUIDRecordPtr row = model ? model->Table()->Record_(uid, accountID) : nullptr) {
            row->setScheduledForDeletion(true);
            row->save();
        }
    }
    // Every UID given is passed on, including those without a UID row.
    if (myFetch)
        myFetch->deleteNow(myAccountRecord, uids);
}
