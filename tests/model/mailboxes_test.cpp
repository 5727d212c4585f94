// The mailboxes: the condition each one puts on the table "email", and the rows it selects.
#include "model/mailboxes.h"
#include "tests/model/emailstore.h"

#include <map>
#include <set>

namespace {

using Mailboxes::Mailbox;

// Each mailbox, given as type code and folder with an optional account, maps to fixed condition
// text, spacing included. An account appends " AND email.accountID =", two spaces and the number.
TEST(Mailboxes, EachMailboxHasItsCondition) {
    const std::pair<Mailbox, const char*> cases[] = {
        {{0, 1}, "(folder between 1 and 8 OR folder = 22) and folder !=2"},
        {{30, 99}, "status = 30 AND folder != 2"},
        {{1, 1}, " status >= 2 AND status <=5 AND folder=1"},
        {{3, 1}, " status >= 2 AND status <=3 AND folder=1"},
        {{4, 1}, " status = 4 AND folder=1"},
        {{6, 1}, " status >= 5 AND status <=7 AND folder=1"},
        {{11, 1}, " status >= 7 AND status <=12 AND folder=1"},
        {{20, 99}, "folder >2"},
        {{255, 3}, "folder= 3"},
        {{255, 22}, "folder= 22"},
        {{99, 2}, "folder= 2"},
        {{9, 1, 4}, " status >= 9 AND status <=12 AND folder=1 AND email.accountID =  4"},
        {{0, 1, 12},
         "(folder between 1 and 8 OR folder = 22) and folder !=2 AND "
         "email.accountID =  12"},
    };
    // On failure the type code and folder are printed to tell the cases apart.
    for (const auto& [mailbox, expected] : cases)
        EXPECT_EQ(Mailboxes::whereClause(mailbox), expected)
            << mailbox.typeCode << "/" << mailbox.folder;
}

// There are exactly seven names, and lookup is exact. A different case, a trailing space, an empty
// name or an unknown name gives nothing.
TEST(Mailboxes, TheCommandLineNamesSevenMailboxes) {
    const std::map<std::string, std::pair<int, int>> expected = {
        {"all", {0, 1}},     {"good", {1, 1}},   {"borderline", {6, 1}}, {"spam", {11, 1}},
        {"other", {20, 99}}, {"trash", {99, 2}}, {"out", {255, 22}}};
    EXPECT_EQ(Mailboxes::names().size(), expected.size());
    for (const std::string_view name : Mailboxes::names()) {
        const auto mailbox = Mailboxes::named(name);
        ASSERT_TRUE(mailbox) << name;
        EXPECT_EQ(std::pair(mailbox->typeCode, mailbox->folder), expected.at(std::string(name)));
    }
    for (const char* name : {"", "Spam", "inbox", "all "})
        EXPECT_FALSE(Mailboxes::named(name)) << name;
}

class MailboxRows : public KestrixTest::EmailStoreTest {
protected:
    // A saved row with account 1 and the given status and folder.
    std::int64_t add(int status, int folder) {
        const auto record = myTable->newCollectedRecord("Subject: t\r\n\r\nbody", "u", 10, 1);
        record->setAccountID(1);
        record->setStatus(status);
        record->setFolder(folder);
        record->save();
        return record->id();
    }
    // Runs the named mailbox's condition against the file and returns the matching ids.
    std::set<std::int64_t> selected(std::string_view name) {
        std::set<std::int64_t> ids;
        const auto mailbox = Mailboxes::named(name);
        EXPECT_TRUE(mailbox);
        for (auto rows = myDb->select(
                 {"SELECT emailid FROM email WHERE " + Mailboxes::whereClause(*mailbox), {}});
             !rows.eof(); rows.moveNext())
            ids.insert(rows.field("emailid").toInt64());
        return ids;
    }
};

// Mailboxes overlap. Status 5 counts as good and as borderline, and status 7 as borderline and as
// spam. The row in folder 22 is in all, other and out, since other is any folder above 2. The row
// in folder 2 appears only in trash.
TEST_F(MailboxRows, EachNamedMailboxSelectsItsMessages) {
    const std::int64_t corrected = add(2, 1);
    const std::int64_t good = add(3, 1);
    const std::int64_t borderlineGood = add(5, 1);
    const std::int64_t borderlineSpam = add(7, 1);
    const std::int64_t spam = add(9, 1);
    const std::int64_t reported = add(12, 1);
    const std::int64_t trashedSpam = add(9, 2);
    const std::int64_t attachment = add(3, 3);
    const std::int64_t waiting = add(30, 8);
    const std::int64_t report = add(9, 22);
    const std::map<std::string, std::set<std::int64_t>> expected = {
        {"all",
         {corrected, good, borderlineGood, borderlineSpam, spam, reported, attachment, waiting,
          report}},
        {"good", {corrected, good, borderlineGood}},
        {"borderline", {borderlineGood, borderlineSpam}},
        {"spam", {borderlineSpam, spam, reported}},
        {"other", {attachment, waiting, report}},
        {"trash", {trashedSpam}},
        {"out", {report}},
    };
    for (const auto& [name, ids] : expected)
        EXPECT_EQ(selected(name), ids) << name;
}

} // namespace
