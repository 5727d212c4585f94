/*
 * Decides whether a message's sender is a friend by looking up the From addresses, then the
 * Reply-To addresses, in a VCardAddressBook that is opened on first use. The card ids matching
 * each address lose the user's own cards; the first address that still has a match adds a good
 * result and marks the sender recognised. Items that are already recognised are left alone.
 */
#include "filter/addressbookhandler.h"

#include "core/folders.h"
#include "filter/addresses.h"
#include "model/coremodels.h"

#include <QDir>
#include <algorithm>

QString OSXAddressHandler::bookFolder() {
    if (const SettingsDBModelPtr settings = CoreModels::SettingsModel()) {
        const std::string folder =
            settings->value(std::string(AddressBookSettings::AddressBookFolder)).toString();
        if (!folder.empty())
            return QString::fromStdString(folder);
    }
    return OVFolders::dataHome() + QStringLiteral("/contacts");
}

bool OSXAddressHandler::bookAvailable(const QString& folder) {
    // An empty folder name counts as unavailable; the folder's existence is checked at the time of
    // the call.
    return !folder.isEmpty() && QDir(folder).exists();
}

OSXAddressHandler::OSXAddressHandler(VCardAddressBook::OwnAddresses ownAddresses, QString folder)
    : FilterHandler(kName), myFolder(std::move(folder)), myOwnAddresses(std::move(ownAddresses)) {
    Load();
}

VCardAddressBook& OSXAddressHandler::book() {
    // The lock guards only the creation of the book; callers use the returned reference without
    // it, relying on the book's own lock.
    std::lock_guard guard(myBookLock);
    if (!myBook)
        myBook = std::make_unique<VCardAddressBook>(myFolder, myOwnAddresses);
    return *myBook;
}

void OSXAddressHandler::FilterEvent(FilterableItem& item) {
    if (item.senderRecognized())
        return;
    const std::shared_ptr<const MessageText> message = item.message();
    if (!message)
        return;
    // Reply-To is tried only when no From address made a friend.
    if (lookupInAddressBook(item, AddressUtilities::ExtractAddressesArray(message->From())))
        return;
    lookupInAddressBook(
        item, AddressUtilities::ExtractAddressesArray(message->getHeaderField("Reply-To")));
}

bool OSXAddressHandler::lookupInAddressBook(FilterableItem& item,
                                            const std::vector<std::string>& addresses) {
    for (const std::string& address : addresses) {
        std::vector<std::string> matches = book().Find(address);
        // Each address also calls me(), which refreshes the book again.
        removeMyselfFromMatches(matches);
        if (!matches.empty()) {
            recognizedSender(item, address);
            return true;
        }
    }
    return false;
}

void OSXAddressHandler::recognizedSender(FilterableItem& item, const std::string& address) {
    item.addResult(FilterResult(Name(), address, 0, FilterResult::kGood, "Friend: " + address));
    // Marked recognised, so a later FilterEvent for the same item returns at once.
    item.setSenderRecognized(true);
}

void OSXAddressHandler::removeMyselfFromMatches(std::vector<std::string>& matches) {
    const std::vector<std::string> mine = book().me();
    std::erase_if(matches, [&](const std::string& id) {
        return std::find(mine.begin(), mine.end(), id) != mine.end();
    });
}
