/*
 * Tests reading vCard text into contacts and using those contacts to mark senders as friends.
 * VCardParser turns text into cards, each with a uid and its e-mail addresses. The fixture writes
 * two card files, and filter runs the sender lists first and the address book after, so the book
 * adds a result only for a sender the lists did not recognise. The later tests query
 * VCardAddressBook directly and check where the book folder is found.
 */
#include "filter/addressbookhandler.h"
#include "filter/senderhandler.h"
#include "model/coremodels.h"
#include "tests/filter/senderfixtures.h"
#include "tests/support/testenv.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using namespace KestrixTest;
using Strings = std::vector<std::string>;

TEST(VCardParser, ReadsEveryCardWithItsAddresses) {
    // Covers folding, a group prefix, a quoted parameter holding a colon, an empty EMAIL,
    // lowercase tags with bare LF, an AGENT card nested in another, and an EMAIL outside any card.
    const std::string text =
        "BEGIN:VCARD\r\nVERSION:4.0\r\nUID:urn:uuid:1\r\nFN:Jane Doe\r\n"
        "EMAIL;TYPE=work:jane@exam\r\n ple.com\r\n"                // folded with a space
        "item1.EMAIL;TYPE=\"a:b\";PREF=1:Jane.Doe@Example.ORG\r\n" // group, quoted colon
        "EMAIL:   \r\n"                                            // empty: no address
        "END:VCARD\r\n"
        "begin:vcard\nfn:Bob\nemail;internet:bob@example.net\n"
        "AGENT:BEGIN:VCARD\nBEGIN:VCARD\nEMAIL:agent@example.com\nEND:VCARD\n" // nested card
        "end:vcard\n"
        "EMAIL:outside@example.com\n";
    const std::vector<VCardContact> cards = VCardParser::parse(text, "book.vcf");
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].uid, "urn:uuid:1");
    // A card keeps only its own addresses: neither the nested card's address nor the one outside
    // every card is added.
    EXPECT_EQ(cards[0].emails, (Strings{"jane@example.com", "Jane.Doe@Example.ORG"}));
    // The id joins the source name given to parse with the card's index, so the card at index 1 of
    // "book.vcf" gets "book.vcf#1".
    EXPECT_EQ(cards[1].uid, "book.vcf#1"); // no UID: an id of its own
    EXPECT_EQ(cards[1].emails, Strings{"bob@example.net"});
}

TEST(VCardParser, AnOverlongLineIsSkippedAndTheRestRead) {
    std::string text = "BEGIN:VCARD\nPHOTO:";
    // With "PHOTO:" in front, this line is longer than kMaxLineLength; its folded continuation is
    // dropped with it, and the following EMAIL is still read.
    text += std::string(VCardParser::kMaxLineLength, 'A');
    text += "\n \tmore\nEMAIL:kept@example.com\nEND:VCARD\n";
    const auto cards = VCardParser::parse(text);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].emails, Strings{"kept@example.com"});

    std::string many;
    for (std::size_t i = 0; i < VCardParser::kMaxCardsPerFile + 5; ++i)
        many += "BEGIN:VCARD\nEND:VCARD\n";
    // Once kMaxCardsPerFile cards are read, the rest of the file's cards are dropped.
    EXPECT_EQ(VCardParser::parse(many).size(), VCardParser::kMaxCardsPerFile);
}

class AddressBookTest : public SenderTableTest {
protected:
    void SetUp() override {
        SenderTableTest::SetUp();
        myFolder = myDir.filePath(QStringLiteral("contacts"));
        // One card sits in a subfolder, so the book is read from the whole folder tree.
        writeFile(myFolder + "/friends/jane.vcf",
                  "BEGIN:VCARD\r\nUID:jane\r\nEMAIL:Jane@Example.com\r\nEND:VCARD\r\n");
        writeFile(myFolder + "/me.vcf", "BEGIN:VCARD\r\nUID:me\r\nEMAIL:me@home.example\r\n"
                                        "EMAIL:me@work.example\r\nEND:VCARD\r\n");
    }

    // The sender lists, then the address book, as the pipeline runs them.
    void filter(SenderTestItem& item) {
        SenderHandler senders(myTable);
        OSXAddressHandler book([] { return Strings{"ME@home.example"}; }, myFolder);
        senders.Filter(item);
        book.Filter(item);
    }

    QString myFolder;
};

TEST_F(AddressBookTest, AnAddressBookFriendAfterSenderNotRecognized) {
    SenderTestItem item;
    item.setFrom("Jane <jane@example.com>");
    filter(item);
    ASSERT_EQ(item.results().size(), 2u);
    // The sender lists' result, with score 50, comes first; the book's friend result adds score 0
    // and names the address as written in From, not as written on the card.
    EXPECT_EQ(item.results()[0].description(), "Sender not recognized");
    EXPECT_EQ(item.results()[0].score(), 50);
    const FilterResult& friendly = item.results()[1];
    EXPECT_EQ(friendly.handlerName(), "OS X Address Book");
    EXPECT_EQ(friendly.filterName(), "jane@example.com");
    EXPECT_EQ(friendly.filterID(), 0);
    EXPECT_EQ(friendly.score(), 0);
    EXPECT_EQ(friendly.description(), "Friend: jane@example.com");
    EXPECT_TRUE(item.senderRecognized());
}

TEST_F(AddressBookTest, ReplyToIsAskedWhenFromIsUnknown) {
    SenderTestItem item;
    item.setFrom("stranger@example.net");
    item.setField("Reply-To", "jane@example.com");
    filter(item);
    ASSERT_EQ(item.results().size(), 2u);
    EXPECT_EQ(item.results()[1].description(), "Friend: jane@example.com");
}

TEST_F(AddressBookTest, TheUsersOwnCardNeverMakesAFriend) {
    // Both of the card's addresses are the user's: one is an account address, the other is on
    // the same card.
    for (const char* from : {"me@home.example", "me@work.example"}) {
        SenderTestItem item;
        item.setFrom(from);
        filter(item);
        // Only the sender lists' result appears: a card that holds an account address is the
        // user's own card, and every address on it counts as the user's.
        ASSERT_EQ(item.results().size(), 1u) << from;
        EXPECT_EQ(item.results()[0].score(), 50) << from;
        EXPECT_FALSE(item.senderRecognized()) << from;
    }
}

TEST_F(AddressBookTest, ARecognisedSenderIsLeftAlone) {
    addSender("spammer.example", SenderKind::Spammer, SenderHeader::ReplyTo);
    SenderTestItem item;
    item.setFrom("jane@example.com");
    item.setField("Reply-To", "x@spammer.example");
    filter(item);
    ASSERT_EQ(item.results().size(), 1u);
    // A Reply-To on the spammer list makes the sender recognised, so the book adds nothing even
    // though From is on a card.
    EXPECT_EQ(item.results()[0].description(), "Spammer: spammer.example");
}

TEST_F(AddressBookTest, ChangedFilesAreReadAgain) {
    VCardAddressBook book(myFolder, {});
    // The first lookup finds nothing; a file written afterwards is found on the next lookup, and
    // lookups ignore letter case.
    EXPECT_TRUE(book.Find("new@example.org").empty());
    writeFile(myFolder + "/new.vcf", "BEGIN:VCARD\nUID:new\nEMAIL:new@example.org\nEND:VCARD\n");
    EXPECT_EQ(book.Find("NEW@example.org"), Strings{"new"});
    EXPECT_EQ(book.Find("jane@example.com"), Strings{"jane"});
    // No account addresses were given, so no card is the user's.
    EXPECT_TRUE(book.me().empty());
}

TEST_F(AddressBookTest, TheBookIsWhereTheSettingSays) {
    ScopedXdgHome home;
    // Without the setting, the book is the contacts folder under the XDG data home, and it counts
    // as available only once that folder exists.
    EXPECT_EQ(OSXAddressHandler::bookFolder(), home.data() + "/contacts");
    EXPECT_FALSE(OSXAddressHandler::bookAvailable());
    ASSERT_TRUE(QDir().mkpath(home.data() + "/contacts"));
    EXPECT_TRUE(OSXAddressHandler::bookAvailable());

    CoreModels::setDatabase(myDb);
    CoreModels::setupCorePrefs();
    // The setting overrides the default folder.
    CoreModels::SettingsModel()->setValue(std::string(AddressBookSettings::AddressBookFolder),
                                          myFolder.toStdString());
    EXPECT_EQ(OSXAddressHandler::bookFolder(), myFolder);
    EXPECT_FALSE(OSXAddressHandler::bookAvailable(myFolder + "/missing"));
    // Resets the core models this test set up.
    CoreModels::reset();
}

} // namespace
