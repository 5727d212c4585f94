#include "filter/senderhandler.h"

#include "filter/addresses.h"

namespace {

using Addresses = std::vector<std::string>;

void append(std::vector<SenderRecordPtr>& to, std::vector<SenderRecordPtr> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Addresses concat(Addresses first, const Addresses& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A host is looked up only while it has two labels or more: a single label ("localhost", "com")
// would make every address under a top-level domain match.
bool hasTwoLabels(std::string_view domain) {
    return domain.find('.') != std::string_view::npos;
}

} // namespace

SenderHandler::SenderHandler(SenderTablePtr table)
    : FilterHandler(kName), myTable(std::move(table)) {
    Load();
}

std::string_view SenderHandler::getDomainOf(std::string_view address) {
    const std::size_t at = address.rfind('@');
    return at == std::string_view::npos ? address : address.substr(at + 1);
}

std::string_view SenderHandler::nextLevelDomain(std::string_view domain) {
    const std::size_t dot = domain.find('.');
    return dot == std::string_view::npos ? std::string_view() : domain.substr(dot + 1);
}

std::vector<SenderRecordPtr> SenderHandler::QueryDatabase(int headerCode,
                                                          std::string_view value) const {
    std::vector<SenderRecordPtr> senders;
    for (const std::int64_t id : myTable->idsMatching(headerCode, value)) {
        if (SenderRecordPtr sender = myTable->sender(id))
            senders.push_back(std::move(sender));
    }
    return senders;
}

// The full address is looked up once, together with the first domain level: it cannot match at
// a later level when it did not at the first. A text without "@" is its own domain and is looked
// up once.
std::vector<SenderRecordPtr> SenderHandler::LookupAddresses(int headerCode,
                                                            const Addresses& addresses) const {
    std::vector<SenderRecordPtr> found;
    for (const std::string& address : addresses) {
        std::string_view domain = getDomainOf(address);
        if (!hasTwoLabels(domain))
            continue;
        std::vector<SenderRecordPtr> forAddress;
        if (domain != address)
            forAddress = QueryDatabase(headerCode, address);
        do {
            append(forAddress, QueryDatabase(headerCode, domain));
            domain = nextLevelDomain(domain);
        } while (forAddress.empty() && hasTwoLabels(domain));
        append(found, std::move(forAddress));
    }
    return found;
}

std::vector<SenderRecordPtr> SenderHandler::matchingSenders(const MessageText& message) const {
    const Addresses from = AddressUtilities::ExtractAddressesArray(message.From());
    const Addresses to = AddressUtilities::ExtractAddressesArray(message.To());
    const Addresses replyTo =
        AddressUtilities::ExtractAddressesArray(message.getHeaderField("Reply-To"));
    const Addresses cc = AddressUtilities::ExtractAddressesArray(message.getHeaderField("CC"));

    std::vector<SenderRecordPtr> senders;
    append(senders, LookupAddresses(SenderHeader::From, from));
    append(senders, LookupAddresses(SenderHeader::ReplyTo, replyTo));
    append(senders, LookupAddresses(SenderHeader::AnySender, concat(from, replyTo)));
    append(senders, LookupAddresses(SenderHeader::To, to));
    append(senders, LookupAddresses(SenderHeader::CC, cc));
    append(senders, LookupAddresses(SenderHeader::AnyRecipient, concat(to, cc)));
    return senders;
}

void SenderHandler::FilterEvent(FilterableItem& item) {
    const std::shared_ptr<const MessageText> message = item.message();
    const std::vector<SenderRecordPtr> senders =
        message ? matchingSenders(*message) : std::vector<SenderRecordPtr>();
    if (senders.empty()) {
        item.addResult(
            FilterResult(kName, "", -1, FilterResult::kNoOpinion, "Sender not recognized"));
        return;
    }
    // The first sender decides; an unknown kind gives no verdict but still counts as known, so
    // the address book is not asked.
    const SenderRecordPtr& sender = senders.front();
    const std::string address = sender->address();
    const auto result = [&](int score, std::string_view label) {
        item.addResult(
            FilterResult(kName, address, sender->id(), score, std::string(label) + ": " + address));
    };
    switch (sender->kind()) {
    case SenderKind::Friend:
        result(FilterResult::kGood, "Friend");
        break;
    case SenderKind::MailingList:
        result(FilterResult::kGood, "Mailing List");
        break;
    case SenderKind::Spammer:
        result(FilterResult::kSpam, "Spammer");
        break;
    default:
        break;
    }
    item.setSenderRecognized(true);
}
