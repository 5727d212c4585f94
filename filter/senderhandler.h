// Filter layer: the sender lists as a filter handler ("Sender Filters"). Every address of a
// message's From, Reply-To, To and CC headers is looked up in the table "senders", the full
// address first and then each level of its domain; the first sender found decides: a friend or a
// mailing list scores 0, a spammer 100. A message whose senders are all unknown scores 50.
//
// The handler keeps no state between messages, so one instance serves any thread.
#pragma once

#include "filter/filterhandler.h"
#include "filter/senders.h"

#include <string>
#include <string_view>
#include <vector>

class SenderHandler : public FilterHandler {
public:
    static constexpr const char* kName = "Sender Filters";

    // Looks senders up in the table; by default the registered one.
    explicit SenderHandler(SenderTablePtr table = SenderTable::shared());

    // Every sender that matches the message, best first: the look-ups of "From", "Reply-To",
    // any sender (From then Reply-To), "To", "CC" and any recipient (To then CC), in that order.
    [[nodiscard]] std::vector<SenderRecordPtr> matchingSenders(const MessageText& message) const;

    // The part after the last "@"; the whole text when there is none.
    [[nodiscard]] static std::string_view getDomainOf(std::string_view address);
    // The domain without its first label (everything after the first "."); empty without a ".".
    [[nodiscard]] static std::string_view nextLevelDomain(std::string_view domain);

protected:
    void FilterEvent(FilterableItem& item) override;

private:
    // The senders stored under the header code whose address equals the value (without case).
    [[nodiscard]] std::vector<SenderRecordPtr> QueryDatabase(int headerCode,
                                                             std::string_view value) const;
    // For each address in turn: the full address, then its domain, then each parent domain of
    // two or more labels, until something is found for that address.
    [[nodiscard]] std::vector<SenderRecordPtr>
    LookupAddresses(int headerCode, const std::vector<std::string>& addresses) const;

    SenderTablePtr myTable;
};
