// The text form of an e-mail program's account: which records parse, which count as valid.
#include "localmail/mailclientaccount.h"

#include <gtest/gtest.h>

namespace {

TEST(MailClientAccount, ParsesTheTextFormOfAnAccount) {
    struct Case {
        const char* text;
        bool valid;
        int type;
        const char* description;
        const char* server;
        int port;
        const char* user;
        const char* id;
    };
    const Case cases[] = {
        {"POP3\tWork\tpop.example.org\t995\talice\tacct1", true, 0, "Work", "pop.example.org", 995,
         "alice", "acct1"},
        {"imap\tHome\timap.example.org\t143\tbob\tacct2", true, 1, "Home", "imap.example.org", 143,
         "bob", "acct2"},
        {"Pop\tOld\tpop.old.example\t110\tcarol\tacct3", true, 0, "Old", "pop.old.example", 110,
         "carol", "acct3"},
        // Quotes are part of the field.
        {"POP3\t\"Quoted\" name\tpop.example.org\t110\t\"dave\"\tid", true, 0, "\"Quoted\" name",
         "pop.example.org", 110, "\"dave\"", "id"},
        // No user name: parsed, but not valid.
        {"POP3\tWork\tpop.example.org\t995\t\tacct1", false, 0, "Work", "pop.example.org", 995, "",
         "acct1"},
        // An unknown kind of account leaves every field empty.
        {"nntp\tNews\tnews.example.org\t119\teve\tacct4", false, -1, "", "", 0, "", ""},
        {"rss\tFeeds\tfeeds\t0\tme\tacct5", false, -1, "", "", 0, "", ""},
        // Fewer than six fields: only the type is known.
        {"POP3\tWork\tpop.example.org\t995\talice", false, 0, "", "", 0, "", ""},
        {"", false, -1, "", "", 0, "", ""},
        // A port that is not a number reads as 0; extra fields are ignored.
        {"IMAP\tX\timap.x\tport\tu\tid\textra", true, 1, "X", "imap.x", 0, "u", "id"},
    };
    for (const Case& c : cases) {
        const MailClientAccount account(c.text);
        EXPECT_EQ(account.valid(), c.valid) << c.text;
        EXPECT_EQ(account.type, c.type) << c.text;
        EXPECT_EQ(account.description, c.description) << c.text;
        EXPECT_EQ(account.server, c.server) << c.text;
        EXPECT_EQ(account.port, c.port) << c.text;
        EXPECT_EQ(account.username, c.user) << c.text;
        EXPECT_EQ(account.id, c.id) << c.text;
    }
}

TEST(MailClientAccount, ItsTextFormParsesBackToTheSameAccount) {
    MailClientAccount account;
    account.type = MailClientAccount::IMAP;
    account.description = "Work";
    account.server = "imap.example.org";
    account.port = 993;
    account.username = "alice";
    account.id = "account3";
    const MailClientAccount back(account.text());
    EXPECT_EQ(back.text(), "IMAP\tWork\timap.example.org\t993\talice\taccount3");
    EXPECT_EQ(back.type, account.type);
    EXPECT_EQ(back.port, account.port);
    EXPECT_EQ(back.id, account.id);
}

} // namespace
