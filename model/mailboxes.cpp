/*
 * Maps mailbox descriptions to SQL conditions on the table email, and command-line names to
 * mailbox descriptions. whereClause takes the base condition from messagesClause, which picks it
 * by type code and folder, and then narrows it to one account. named and names read the fixed
 * table kNamed in its written order. Every piece of the condition is built from integers only.
 */
#include "model/mailboxes.h"

#include "model/messagetypes.h"

#include <algorithm>
#include <array>

namespace {

struct NamedMailbox {
    std::string_view name;
    Mailboxes::Mailbox mailbox;
};

constexpr int kAllMail = 0;
constexpr int kAllGood = 1;
constexpr int kBothBorderline = 6;
constexpr int kAllSpam = 11;
constexpr int kOtherMail = 20;
constexpr int kTrash = 99;
constexpr int kOtherChild = 255;

// The order here is the order that names() returns. Each entry gives only a type code and a
// folder, so its accountID stays 0.
constexpr std::array kNamed{
    NamedMailbox{"all", {kAllMail, MailFolders::Mailbox}},
    NamedMailbox{"good", {kAllGood, MailFolders::Mailbox}},
    NamedMailbox{"borderline", {kBothBorderline, MailFolders::Mailbox}},
    NamedMailbox{"spam", {kAllSpam, MailFolders::Mailbox}},
    NamedMailbox{"other", {kOtherMail, Mailboxes::kOtherFolders}},
    NamedMailbox{"trash", {kTrash, MailFolders::Trash}},
    NamedMailbox{"out", {kOtherChild, MailFolders::ReportQueue}},
};

std::string number(std::int64_t value) {
    return std::to_string(value);
}

// The result begins with a blank so that it can follow other text. Example: a range {"point": 5}
// gives " status = 5", and {"min": 10, "max": 15} gives " status >= 10 AND status <=15".
std::string typeRange(int typeCode) {
    const OVDictionary range = MessageTypes::TypeToTypeRange(typeCode);
    if (range.hasKey("point"))
        return " status = " + number(range.value("point").toInt64());
    return " status >= " + number(range.value("min").toInt64()) +
           " AND status <=" + number(range.value("max").toInt64());
}

// The branches are tried in order. Type code 0 wins whatever the folder, and WaitingToBeFiltered
// ignores the folder. Only after these does the folder decide. Example: "trash" {99, Trash} falls
// through to "folder= " followed by the Trash number.
std::string messagesClause(const Mailboxes::Mailbox& mailbox) {
    if (mailbox.typeCode == kAllMail)
        return "(folder between 1 and 8 OR folder = 22) and folder !=" + number(MailFolders::Trash);
    if (mailbox.typeCode == MessageTypes::WaitingToBeFiltered)
        return "status = " + number(MessageTypes::WaitingToBeFiltered) +
               " AND folder != " + number(MailFolders::Trash);
    if (mailbox.folder == MailFolders::Mailbox)
        return typeRange(mailbox.typeCode) + " AND folder=" + number(MailFolders::Mailbox);
    if (mailbox.folder == Mailboxes::kOtherFolders)
        return "folder >" + number(MailFolders::Trash);
    return "folder= " + number(mailbox.folder);
}

} // namespace

namespace Mailboxes {

std::string whereClause(const Mailbox& mailbox) {
    std::string clause = messagesClause(mailbox);
    // Account 0 adds nothing, so the mailbox spans every account. Account 7 appends " AND
    // email.accountID =  7".
    if (mailbox.accountID != 0)
        clause += " AND email.accountID =  " + number(mailbox.accountID);
    return clause;
}

std::optional<Mailbox> named(std::string_view name) {
    // The match is exact and case-sensitive, so "Spam" finds nothing.
    const auto* found = std::find_if(kNamed.begin(), kNamed.end(),
                                     [name](const NamedMailbox& row) { return row.name == name; });
    return found == kNamed.end() ? std::nullopt : std::optional(found->mailbox);
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const NamedMailbox& row : kNamed)
        out.push_back(row.name);
    return out;
}

} // namespace Mailboxes
