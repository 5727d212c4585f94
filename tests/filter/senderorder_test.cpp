// Which stored sender decides when the addresses of several headers are known: From, then
// Reply-To, then any sender (From's addresses before Reply-To's), then To, CC and any recipient.
#include "filter/senderhandler.h"
#include "tests/filter/senderfixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;

class SenderOrderTest : public SenderTableTest {
protected:
    void SetUp() override {
        SenderTableTest::SetUp();
        item.setFrom("Fay <fay@from.example>");
        item.setField("Reply-To", "ray@reply.example");
        item.setTo("tom@to.example");
        item.setField("CC", "cal@cc.example");
    }
    std::vector<std::string> matchedAddresses() {
        std::vector<std::string> out;
        for (const SenderRecordPtr& sender : SenderHandler(myTable).matchingSenders(item.fake()))
            out.push_back(sender->address());
        return out;
    }

    SenderTestItem item;
};

TEST_F(SenderOrderTest, EveryHeaderIsLookedUpInItsPlace) {
    // Stored in the reverse of the order they must come in, so that the table's own order
    // cannot pass for the precedence.
    addSender("cc.example", SenderKind::Friend, SenderHeader::AnyRecipient);
    addSender("cal@cc.example", SenderKind::Friend, SenderHeader::CC);
    addSender("tom@to.example", SenderKind::MailingList, SenderHeader::To);
    addSender("reply.example", SenderKind::Friend, SenderHeader::AnySender);
    addSender("from.example", SenderKind::Spammer, SenderHeader::AnySender);
    addSender("ray@reply.example", SenderKind::Spammer, SenderHeader::ReplyTo);
    addSender("fay@from.example", SenderKind::Friend, SenderHeader::From);
    EXPECT_EQ(matchedAddresses(),
              (std::vector<std::string>{"fay@from.example", "ray@reply.example", "from.example",
                                        "reply.example", "tom@to.example", "cal@cc.example",
                                        "cc.example"}));
}

TEST_F(SenderOrderTest, TheFirstKnownHeaderDecides) {
    // Each row's sender is added before the message is judged; the rows after it are not yet
    // stored, the rows before it are, and the first stored one decides.
    struct Case {
        const char* address;
        int kind;
        int header;
        int score;
        const char* description;
    };
    const Case cases[] = {
        {"cc.example", SenderKind::Spammer, SenderHeader::AnyRecipient, 100, "Spammer: cc.example"},
        {"cal@cc.example", SenderKind::Friend, SenderHeader::CC, 0, "Friend: cal@cc.example"},
        {"to.example", SenderKind::Spammer, SenderHeader::To, 100, "Spammer: to.example"},
        {"reply.example", SenderKind::MailingList, SenderHeader::AnySender, 0,
         "Mailing List: reply.example"},
        {"from.example", SenderKind::Spammer, SenderHeader::AnySender, 100,
         "Spammer: from.example"},
        {"ray@reply.example", SenderKind::Friend, SenderHeader::ReplyTo, 0,
         "Friend: ray@reply.example"},
        {"fay@from.example", SenderKind::Spammer, SenderHeader::From, 100,
         "Spammer: fay@from.example"},
    };
    for (const Case& c : cases) {
        const SenderRecordPtr sender = addSender(c.address, c.kind, c.header);
        SenderTestItem judged;
        judged.fake() = item.fake();
        SenderHandler(myTable).Filter(judged);
        ASSERT_EQ(judged.results().size(), 1u) << c.address;
        const FilterResult& result = judged.results()[0];
        EXPECT_EQ(result.filterName(), c.address);
        EXPECT_EQ(result.filterID(), sender->id()) << c.address;
        EXPECT_EQ(result.score(), c.score) << c.address;
        EXPECT_EQ(result.description(), c.description);
        EXPECT_TRUE(judged.senderRecognized()) << c.address;
    }
}

} // namespace
