/*
 * Tests the sender table and SenderHandler, each test on a fresh database. They cover how a
 * written address is split into user, machine and domain columns, the labels of header codes and
 * kinds, the indexes and model that setup creates, literal case-blind lookups, and the handler's
 * verdicts. Handler tests store senders with addSender, give a SenderTestItem its headers, run
 * Filter, and check the single FilterResult and the recognised flag. When no sender matches, the
 * verdict is score 50 with id -1 and "Sender not recognized". Friends and mailing lists score 0,
 * and spammers score 100.
 */
#include "filter/senderhandler.h"
#include "tests/filter/senderfixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;
using Strings = std::vector<std::string>;

class SenderHandlerTest : public SenderTableTest {
protected:
    // The handler's verdicts on a message.
    std::vector<FilterResult> judge(SenderTestItem& item) {
        // A new handler for each call, reading the fixture's table.
        SenderHandler handler(myTable);
        handler.Filter(item);
        return item.results();
    }
};

void expectResult(const FilterResult& result, const std::string& filterName, std::int64_t id,
                  int score, const std::string& description) {
    // Every verdict checked in this file carries the handler name "Sender Filters".
    EXPECT_EQ(result.handlerName(), "Sender Filters");
    EXPECT_EQ(result.filterName(), filterName);
    EXPECT_EQ(result.filterID(), id);
    EXPECT_EQ(result.score(), score);
    EXPECT_EQ(result.description(), description);
}

TEST_F(SenderTableTest, TheAddressSetterKeepsTheColumnsConsistent) {
    struct Case {
        std::string address;
        std::string stored, user, machine, domain;
    };
    // A leading "@" is dropped, and text without "@" becomes a domain sender with an empty user.
    // The domain is the machine's last two labels: "Mail.Example.co.uk" gives "Example.co.uk", so
    // "co.uk" is not treated as one suffix. Case is kept as written.
    const std::vector<Case> cases = {
        {"@sub.example.com", "sub.example.com", "", "sub.example.com", "example.com"},
        {"Jo@Mail.Example.co.uk", "Jo@Mail.Example.co.uk", "Jo", "Mail.Example.co.uk",
         "Example.co.uk"},
        {"example.org", "example.org", "", "example.org", "example.org"},
    };
    for (const auto& c : cases) {
        const SenderRecordPtr sender = myTable->newSender();
        sender->setAddress(c.address);
        sender->save();
        // Reading back by id checks the saved columns, not only the record in memory.
        const SenderRecordPtr read =
            std::dynamic_pointer_cast<SenderRecord>(myTable->getRecord(sender->id()));
        EXPECT_EQ(read->address(), c.stored) << c.address;
        EXPECT_EQ(read->user(), c.user) << c.address;
        EXPECT_EQ(read->machine(), c.machine) << c.address;
        EXPECT_EQ(read->domain(), c.domain) << c.address;
        EXPECT_EQ(read->tld(), "") << c.address;
        // New senders are friends that must appear in From.
        EXPECT_EQ(read->kind(), SenderKind::Friend);
        EXPECT_EQ(read->headerfield(), SenderHeader::From);
        EXPECT_EQ(read->headerfieldFieldname(), "From");
    }
}

TEST_F(SenderTableTest, UserAndMachineRebuildTheAddress) {
    const SenderRecordPtr sender = myTable->newSender();
    sender->setAddress("jo@example.com");
    // The address is rebuilt from the kept user "jo" and the new machine.
    sender->setMachine("mail.example.org");
    EXPECT_EQ(sender->address(), "jo@mail.example.org");
    // Derived writes run no rule of their own: the domain stays as the address setter left it.
    EXPECT_EQ(sender->domain(), "example.com");
    sender->setUser("");
    EXPECT_EQ(sender->address(), "mail.example.org"); // a domain sender, never "@host"

    // From a list with a quoted display name, only the first bracketed address is kept. The comma
    // inside the quotes does not split the list.
    sender->setAddressFromText(R"("Doe, Jane" <jane@example.net>, bob@example.org)");
    EXPECT_EQ(sender->address(), "jane@example.net");
    sender->setAddressFromText("no address");
    EXPECT_EQ(sender->address(), "");
}

TEST_F(SenderTableTest, LabelsOfCodesAndKinds) {
    // headerNames gives the headers a code searches: 1 covers To and CC, and 2 covers From and
    // Reply-To. Code 7 has no label and no headers.
    const std::vector<std::pair<int, Strings>> codes = {
        {1, {"Any Recipient", "To,CC"}},
        {2, {"Any Sender", "From,Reply-To"}},
        {3, {"CC", "CC"}},
        {4, {"From", "From"}},
        {5, {"Reply-To", "Reply-To"}},
        {6, {"To", "To"}},
        {7, {"", ""}},
    };
    for (const auto& [code, labels] : codes) {
        EXPECT_EQ(SenderRecordCore::fieldLabel(code), labels[0]) << code;
        EXPECT_EQ(SenderRecordCore::headerNames(code), labels[1]) << code;
    }
    EXPECT_EQ(SenderRecordCore::kindLabel(1), "Friend");
    EXPECT_EQ(SenderRecordCore::kindLabel(2), "Spammer");
    EXPECT_EQ(SenderRecordCore::kindLabel(3), "Mailing List");
}

TEST_F(SenderTableTest, SetupCreatesTheIndexesAndTheModelOnce) {
    std::vector<std::string> indexes;
    // "sql IS NOT NULL" leaves out the indexes SQLite makes by itself, so only the named ones are
    // compared.
    for (OVRecordSet rows = myDb->select({"SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                          "tbl_name = 'senders' AND sql IS NOT NULL "
                                          "ORDER BY name",
                                          {}});
         !rows.eof(); rows.moveNext())
        indexes.push_back(rows.field("name").toString());
    EXPECT_EQ(indexes, (Strings{"senders_address_index", "senders_address_nocase_index",
                                "senders_headerField_index", "senders_senderID_index"}));
    const OVModelPtr model = OVModelGlobals::model("Senders");
    ASSERT_TRUE(model);
    EXPECT_EQ(model->savemode(), 2);
    // A second setup returns the same table and registers no second model.
    EXPECT_EQ(SenderTable::setup(myDb), myTable);
    EXPECT_EQ(OVModelGlobals::model("Senders"), model);
    EXPECT_EQ(SenderTable::shared(), myTable);
}

TEST_F(SenderTableTest, TheCaseBlindLookupUsesAnIndex) {
    std::string plan;
    // The unary "+" keeps SQLite from using an index on headerfield for that term. The plan must
    // therefore reach the address through the NOCASE index.
    for (OVRecordSet rows = myDb->select(
             {"EXPLAIN QUERY PLAN SELECT senderID FROM senders WHERE +headerfield = ? AND "
              "address = ? COLLATE NOCASE",
              {4, "jo@example.com"}});
         !rows.eof(); rows.moveNext())
        plan += rows.field("detail").toString() + "\n";
    EXPECT_NE(plan.find("senders_address_nocase_index"), std::string::npos) << plan;
}

// "%", "_" and "\" in a message's address are letters, not wildcards; case still does not matter.
TEST_F(SenderTableTest, LookupsMatchTheAddressLiterally) {
    const SenderRecordPtr plain = addSender("axb@example.com", SenderKind::Spammer, 4);
    const SenderRecordPtr underscore = addSender("a_b@example.com", SenderKind::Friend, 4);
    addSender("a\\b@example.com", SenderKind::Friend, 4);
    const std::vector<std::pair<std::string, std::vector<std::int64_t>>> cases = {
        {"a_b@example.com", {underscore->id()}},
        {"A_B@EXAMPLE.COM", {underscore->id()}},
        {"axb@example.com", {plain->id()}},
        {"a%@example.com", {}},
        {"%", {}},
        {"_xb@example.com", {}},
        {"a\\_b@example.com", {}},
        {"\"axb@example.com", {}},
    };
    for (const auto& [value, ids] : cases)
        EXPECT_EQ(myTable->idsMatching(4, value), ids) << value;
    // The header code must match too: a sender stored for code 4 is not found under code 5.
    EXPECT_TRUE(myTable->idsMatching(5, "axb@example.com").empty());
}

TEST_F(SenderHandlerTest, AnUnderscoreInTheSenderMatchesNoOtherSender) {
    addSender("axb@example.com", SenderKind::Spammer, SenderHeader::From);
    SenderTestItem item;
    // Under a wildcard match "a_b" would find the stored "axb". Here it stays unrecognised.
    item.setFrom("a_b@example.com");
    const auto results = judge(item);
    ASSERT_EQ(results.size(), 1u);
    expectResult(results[0], "", -1, 50, "Sender not recognized");
    EXPECT_FALSE(item.senderRecognized());
}

// Looking up "mail.relay.example.com" falls back through "relay.example.com" to "example.com". The
// spammer at relay.example.com is stored for To only, so the From lookup skips it and the friend
// decides.
TEST_F(SenderHandlerTest, ADomainMatchesHostsTwoLabelsDeeper) {
    const SenderRecordPtr friendly = addSender("example.com", SenderKind::Friend, 4);
    addSender("relay.example.com", SenderKind::Spammer, SenderHeader::To); // To only: ignored
    SenderTestItem item;
    item.setFrom("Jo <Jo@mail.relay.example.com>");
    const auto results = judge(item);
    ASSERT_EQ(results.size(), 1u);
    expectResult(results[0], "example.com", friendly->id(), 0, "Friend: example.com");
    EXPECT_TRUE(item.senderRecognized());
}

TEST_F(SenderHandlerTest, DomainWalk) {
    // The domain is the text after the last "@". nextLevelDomain drops the first label, and a
    // single label gives an empty string, which ends the walk.
    EXPECT_EQ(SenderHandler::getDomainOf("a@b@mail.example.com"), "mail.example.com");
    EXPECT_EQ(SenderHandler::getDomainOf("example.com"), "example.com");
    EXPECT_EQ(SenderHandler::nextLevelDomain("mail.example.com"), "example.com");
    EXPECT_EQ(SenderHandler::nextLevelDomain("com"), "");
}

TEST_F(SenderHandlerTest, AFromFriendBeatsAnAnySenderSpammerFoundThroughReplyTo) {
    const SenderRecordPtr friendly = addSender("friend@example.org", SenderKind::Friend, 4);
    // Code 2 (Any Sender) lets the Reply-To host mail.bad.example reach "bad.example".
    const SenderRecordPtr spammer = addSender("bad.example", SenderKind::Spammer, 2);
    SenderTestItem item;
    item.setFrom("friend@example.org");
    item.setField("Reply-To", "offers@mail.bad.example");
    SenderHandler handler(myTable);
    // matchingSenders returns every match in precedence order, and Filter reports only the first.
    const auto matches = handler.matchingSenders(item.fake());
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0]->id(), friendly->id());
    EXPECT_EQ(matches[1]->id(), spammer->id());
    handler.Filter(item);
    ASSERT_EQ(item.results().size(), 1u);
    expectResult(item.results()[0], "friend@example.org", friendly->id(), 0,
                 "Friend: friend@example.org");

    // Without the friend in From, the spammer found through Reply-To decides.
    SenderTestItem other;
    other.setFrom("someone@example.net");
    // A lower-case header name is still found.
    other.setField("reply-to", "offers@mail.bad.example");
    handler.Filter(other);
    ASSERT_EQ(other.results().size(), 1u);
    expectResult(other.results()[0], "bad.example", spammer->id(), 100, "Spammer: bad.example");
}

TEST_F(SenderHandlerTest, RecipientsAndMailingLists) {
    // Code 1 (Any Recipient) finds the list through CC, and "LIST@" matches the lower-case stored
    // address.
    const SenderRecordPtr list = addSender("list@lists.example.org", SenderKind::MailingList, 1);
    SenderTestItem item;
    item.setFrom("poster@example.net");
    item.setField("CC", "List <LIST@lists.example.org>");
    const auto results = judge(item);
    ASSERT_EQ(results.size(), 1u);
    expectResult(results[0], "list@lists.example.org", list->id(), 0,
                 "Mailing List: list@lists.example.org");
}

TEST_F(SenderHandlerTest, ADotlessHostNeverMatches) {
    addSender("jo@localhost", SenderKind::Spammer, 4);
    addSender("localhost", SenderKind::Spammer, 4);
    addSender("com", SenderKind::Spammer, 4);
    SenderTestItem item;
    // Both From addresses have dotless hosts, so none of the three stored senders matches and the
    // message stays unrecognised.
    item.setFrom("jo@localhost, x@com");
    const auto results = judge(item);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].score(), 50);
    EXPECT_FALSE(item.senderRecognized());
}

TEST_F(SenderHandlerTest, AnUnknownKindRecognisesWithoutAVerdict) {
    // Kind 9 has no label. The sender still counts as recognised, but no verdict is added.
    addSender("odd@example.com", 9, 4);
    SenderTestItem item;
    item.setFrom("odd@example.com");
    EXPECT_TRUE(judge(item).empty());
    EXPECT_TRUE(item.senderRecognized());
}

} // namespace
