// Filter layer: the address book as a filter handler ("OS X Address Book", the name stored in
// results). When the sender lists did not recognise a message, a From (else Reply-To) address
// that stands on a card of the user's address book makes the sender a friend - unless the card
// is the user's own: spam often forges the user's own address.
//
// The address book is the vCard folder of filter/addressbook.h; its place is the setting
// AddressBookSettings::AddressBookFolder, by default $XDG_DATA_HOME/contacts. The pipeline adds
// this handler only when that folder exists (bookAvailable).
#pragma once

#include "filter/addressbook.h"
#include "filter/filterhandler.h"

#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace AddressBookSettings {
// The folder of the user's vCard files; absent or empty means $XDG_DATA_HOME/contacts.
inline constexpr const char* AddressBookFolder = "AddressBookFolder";
} // namespace AddressBookSettings

class OSXAddressHandler : public FilterHandler {
public:
    static constexpr const char* kName = "OS X Address Book";

    // The address book's folder: the setting when the settings model has a non-empty value,
    // otherwise $XDG_DATA_HOME/contacts.
    [[nodiscard]] static QString bookFolder();
    [[nodiscard]] static bool bookAvailable(const QString& folder = bookFolder());

    // ownAddresses answers the user's own account addresses; the cards that hold one of them
    // are the user's own and never make a friend.
    explicit OSXAddressHandler(VCardAddressBook::OwnAddresses ownAddresses,
                               QString folder = bookFolder());

    // Opened on first use and kept for the handler's life (it re-reads changed files itself).
    [[nodiscard]] VCardAddressBook& book();

protected:
    void FilterEvent(FilterableItem& item) override;

private:
    // Recognises the first address of the list that stands on a card other than the user's.
    bool lookupInAddressBook(FilterableItem& item, const std::vector<std::string>& addresses);
    void recognizedSender(FilterableItem& item, const std::string& address);
    // Drops the user's own cards from the matches.
    void removeMyselfFromMatches(std::vector<std::string>& matches);

    const QString myFolder;
    VCardAddressBook::OwnAddresses myOwnAddresses;
    std::mutex myBookLock;
    std::unique_ptr<VCardAddressBook> myBook;
};
