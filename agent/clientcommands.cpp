/*
 * Turns a command code and its text of message ids into queue work. A row of kRefilters sets the
 * flags of a FilteringMessage for the filtering queue, 914 and 916 make SendingMessages for the
 * send queue, and 915 hands the raw text to the reports. processMessages is the entry point: it
 * checks the code, parses the ids with messageIDs, queues one item per id and then the tail items
 * that save settings and refresh the programs.
 */
#include "agent/clientcommands.h"

#include "agent/clientlinks.h"
#include "agent/queueitems.h"
#include "core/log.h"
#include "filter/filteringmessage.h"
#include "filter/filteringqueue.h"
#include "reporting/reportingservice.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <string>

namespace {

// What a message command asks of each message's filtering item.
struct Refilter {
    int code;
    std::optional<bool> shouldBeSpam; // none: filter again without a verdict
    bool addSender;
    bool domainOnly;
    bool spammer;
};

// One row per refilter code: its verdict, whether the sender is added, whether only the sender's
// domain is added, and whether the sender is added as a spammer. For example, 912 marks spam and
// adds the sender's domain as a spammer, and 908 filters again without a verdict.
constexpr std::array kRefilters{
    Refilter{901, false, false, false, false},        Refilter{902, true, false, false, false},
    Refilter{908, std::nullopt, false, false, false}, Refilter{910, true, true, false, true},
    Refilter{911, false, true, true, false},          Refilter{912, true, true, true, true},
    Refilter{913, false, true, false, false},
};

// Resending a message, and delivering good mail: both go out through the outgoing account.
constexpr std::array kSendingCodes{914, 916};
constexpr int kReportCode = 915;

const Refilter* refilterFor(int code) {
    const auto* found = std::find_if(kRefilters.begin(), kRefilters.end(),
                                     [code](const Refilter& row) { return row.code == code; });
    return found == kRefilters.end() ? nullptr : found;
}

// Codes 910 to 913 are exactly the rows whose addSender is true.
bool addsSenders(int code) {
    return code >= 910 && code <= 913;
}

bool isSending(int code) {
    return std::find(kSendingCodes.begin(), kSendingCodes.end(), code) != kSendingCodes.end();
}

} // namespace

namespace ClientCommands {

std::vector<std::int64_t> messageIDs(std::string_view text) {
    std::vector<std::int64_t> ids;
    std::size_t start = 0;
    // Uses <= so the word after the last space is still read. When find returns npos, end becomes
    // the size and start moves past it, which ends the loop. Example: "12 x 7" gives [12, 7] with
    // one debug line for "x". An empty text or a double space yields an empty word, which is
    // skipped without a log line.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        const std::string_view word = text.substr(start, end - start);
        std::int64_t id = 0;
        const auto* last = word.data() + word.size();
        // The digit check rejects "-3" and "+3", which from_chars would otherwise read or partly
        // read.
        const bool digits = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        // An out-of-range word still has ptr at its end but leaves id at 0, so id > 0 drops a
        // 20-digit number; it also drops "0".
        if (digits && std::from_chars(word.data(), last, id).ptr == last && id > 0)
            ids.push_back(id);
        else if (!word.empty())
            OVLog::AddDebugEntry("A word that is no message id was left out.");
        start = end + 1;
    }
    return ids;
}

QueuableItemPtr getPM(std::int64_t id, int code) {
    // The sending and report codes have no row here and give null.
    const Refilter* row = refilterFor(code);
    if (!row)
        return nullptr;
    auto item = std::make_shared<FilteringMessage>(id);
    // 908 leaves the verdict unset.
    if (row->shouldBeSpam)
        item->setShouldBeSpam(*row->shouldBeSpam);
    item->setNeedToAddSender(row->addSender);
    item->setAddDomainOnly(row->domainOnly);
    item->setAddSpammerNotFriend(row->spammer);
    return item;
}

bool isMessageCommand(int code) {
    return refilterFor(code) != nullptr || isSending(code) || code == kReportCode;
}

void processMessages(int code, std::string_view text, const std::weak_ptr<ClientLinks>& links,
                     ReportingService* reporting, const std::string& requestID) {
    if (!isMessageCommand(code))
        return;
    const bool sending = isSending(code);
    // The count in the log line comes from parsing the ids; nothing is queued.
    if ((sending || code == kReportCode) && !reporting) {
        OVLog::AddLogEntry("Code " + std::to_string(code) + " for " +
                               std::to_string(messageIDs(text).size()) +
                               " messages was not carried out: outgoing mail has not started.",
                           OVException::Warning);
        return;
    }
    if (code == kReportCode) {
        // The raw text goes to the reports, not the parsed ids, and the early return queues no
        // updater, so 915 gets no 801.
        reporting->revenge().takeRevengeOn(text, false);
        return;
    }
    KXQueue& queue =
        sending ? static_cast<KXQueue&>(reporting->sendQueue()) : FilteringObjects::queue();
    // No null item can be queued here: every code that reaches this loop without sending has a
    // kRefilters row.
    for (const std::int64_t id : messageIDs(text))
        queue.Add(sending ? std::make_shared<SendingMessage>(id, reporting->outgoing())
                          : getPM(id, code));
    // The tail items are queued even when the text held no valid id, so an empty command still
    // gets its 801.
    queue.Add(std::make_shared<SettingSaver>());
    if (addsSenders(code))
        queue.Add(std::make_shared<ClientSendersUpdater>(links));
    queue.Add(std::make_shared<ClientListUpdater>(links, requestID));
}

} // namespace ClientCommands
