// An e-mail program's control object over a script that answers what the test tells it: how
// each handler's answer is read (accounts, ports, flags, quotes) and what the script receives.
#include "localmail/mailclient.h"
#include "tests/localmail/scriptfolder.h"

#include <gtest/gtest.h>

namespace {

using KestrixTest::writeFile;

// Records its arguments (each ended by a NUL) and its standard input, and answers with the
// support file named after the handler.
constexpr const char* kAnswering = R"(#!/bin/sh
out="$KESTRIX_MAIL_SUPPORT"
printf '%s\0' "$@" > "$out/arguments"
cat > "$out/input"
if [ -f "$out/$1" ]; then cat "$out/$1"; fi
)";

// Member order matters here: `home` is declared before `client`, so `installed()` can add the
// script to an existing home while `client` is being built. Each test gets a fresh home with only
// the answering script in it.
class MailClient : public ::testing::Test {
protected:
    // The script prints this file when its first argument equals `handler`. A handler with no file
    // gets an empty answer.
    void answer(const char* handler, const QByteArray& text) const {
        writeFile(home.support() + QLatin1Char('/') + QLatin1String(handler), text);
    }
    // Holds the arguments of the most recent run, each one followed by a NUL. The expected values
    // below therefore give their length explicitly, so the embedded NULs are kept.
    QByteArray arguments() const { return home.supportFile("arguments"); }

    static std::vector<std::string> idsOf(const std::vector<MailClientAccount>& accounts) {
        std::vector<std::string> ids;
        for (const MailClientAccount& account : accounts)
            ids.push_back(account.id);
        return ids;
    }

    // Returns the name the script was installed under, so the client's constructor finds it.
    std::string installed() const {
        home.addScript(QStringLiteral("Answering"), kAnswering);
        return "Answering";
    }

    KestrixTest::ScriptHome home;
    MailClientAS client{installed()};
};

TEST_F(MailClient, ListsTheCompleteAccountsOfEitherAnswerForm) {
    using Ids = std::vector<std::string>;
    const std::pair<QByteArray, Ids> cases[] = {
        // One account per line; an incomplete one (no user name) is skipped; a "\t\t" inside a
        // line is an empty field, not a separator.
        {"POP3\tA\tpop.a\t110\talice\tid1\n"
         "IMAP\tB\timap.b\t993\t\tid2\r\n"
         "pop\tC\tpop.c\t995\tcarol\tid3\n",
         Ids{"id1", "id3"}},
        // Without a line break, two tabs separate the accounts.
        {"POP3\tWork\tpop.a\t110\t\tid1\t\tIMAP\tHome\timap.b\t143\tbob\tid2", Ids{"id2"}},
        {"POP3\tWork\tpop.a\t110\talice\tid1\t\tIMAP\tHome\timap.b\t143\tbob\tid2",
         Ids{"id1", "id2"}},
        // One pair of enclosing quotes is removed from the whole answer.
        {"\"POP3\tWork\tpop.a\t110\talice\tid1\"\n", Ids{"id1"}},
        {"rss\tFeeds\tfeeds.example\t0\tme\tid9\n", Ids{}},
        {"", Ids{}},
    };
    // Each case overwrites the same answer file, so no earlier case affects a later one.
    for (const auto& [text, ids] : cases) {
        answer("allaccounts", text);
        EXPECT_EQ(idsOf(client.allAccounts()), ids) << text.toStdString();
        // 13 bytes is "allaccounts" (11) plus two NULs: the handler name and one empty argument.
        EXPECT_EQ(arguments(), QByteArray("allaccounts\0\0", 13));
    }
}

TEST_F(MailClient, RefusesAnAnswerWithMoreAccountsThanItTakes) {
    QByteArray text;
    // The loop runs from 0 through kMaxAccounts inclusive, giving kMaxAccounts + 1 valid lines,
    // one more than the client takes.
    for (std::size_t i = 0; i <= MailClientAS::kMaxAccounts; ++i)
        text += "POP3\tA\tpop.a\t110\talice\tid" + QByteArray::number(qulonglong(i)) + "\n";
    answer("allaccounts", text);
    EXPECT_THROW((void)client.allAccounts(), OVAppleScriptException);
}

TEST_F(MailClient, EnableProxyReadsTheOldPortOrLeavesTheAccountAsItWas) {
    const std::pair<QByteArray, std::optional<int>> cases[] = {
        {"995\n", 995}, {"\"12\"", 12}, {"0", 0}, {"-1", {}},
        {"abc", {}},    {"12abc", {}},  {"", {}}, {"1.5", {}}};
    // A successful answer stores the old port in the account and returns true. Anything else
    // ("-1", trailing letters, a fraction, empty) returns false and leaves the port at 110. "0"
    // counts as a port, and quotes around "12" are removed.
    for (const auto& [text, port] : cases) {
        answer("enableproxy", text);
        MailClientAccount account("POP3\tWork\tpop.a\t110\talice\tacct 1");
        EXPECT_EQ(client.enableProxy(account, 5033), port.has_value()) << text.toStdString();
        EXPECT_EQ(account.port, port.value_or(110)) << text.toStdString();
        // "\000" is written in full so the digits of 5033 are not read as part of the octal
        // escape. 24 = 11 + 1 + 6 ("acct 1", space included, as one argument) + 1 + 4 + 1.
        EXPECT_EQ(arguments(), QByteArray("enableproxy\0acct 1\0005033\0", 24));
    }
}

TEST_F(MailClient, DisableProxyPassesTheIdAndPortAndReadsTrue) {
    const MailClientAccount account("POP3\tWork\tpop.a\t110\talice\tacct1");
    const std::pair<QByteArray, bool> cases[] = {
        {"true", true}, {"\"true\"\n", true}, {"false", false}, {"TRUE", false}, {"", false}};
    // Only lowercase "true" counts, after the quotes and the line end are removed; "TRUE" is
    // false.
    for (const auto& [text, result] : cases) {
        answer("disableproxy", text);
        EXPECT_EQ(client.disableProxy(account, 995), result) << text.toStdString();
        // 23 = "disableproxy" (12) + NUL + "acct1" (5) + NUL + "995" (3) + NUL.
        EXPECT_EQ(arguments(), QByteArray("disableproxy\0acct1\000995\0", 23));
    }
}

TEST_F(MailClient, ReadsFlagsVersionsAndCodes) {
    answer("creatorcode", "\"KXTB\"\n");
    EXPECT_EQ(client.creatorCode(), "KXTB");
    answer("needspasswordsupplied", "true\n");
    EXPECT_TRUE(client.needsPasswordResupplied());
    answer("needspasswordsupplied", "false\n");
    EXPECT_FALSE(client.needsPasswordResupplied());
    answer("can_overwrite", "false\n");
    EXPECT_FALSE(client.canOverwrite());
    answer("can_overwrite", "true\n");
    EXPECT_TRUE(client.canOverwrite());
    answer("script_version", "1.5\n");
    EXPECT_DOUBLE_EQ(client.version(), 1.5);
    answer("script_version", "new\n");
    // A version that is not a number reads as 0.
    EXPECT_DOUBLE_EQ(client.version(), 0);
}

TEST_F(MailClient, SetPasswordSendsThePasswordOnStandardInputOnly) {
    client.setPassword("acct1", "p4ss word");
    // The password arrives with a line end after it. The arguments (18 = 11 + 1 + 5 + 1) hold only
    // the handler and the id.
    EXPECT_EQ(home.supportFile("input"), "p4ss word\n");
    EXPECT_EQ(arguments(), QByteArray("setpassword\0acct1\0", 18));
}

TEST_F(MailClient, BeginFetchAsksForAllAccountsOrOne) {
    client.beginFetch();
    // Without an account the handler still gets one empty argument (10 + 2 = 12). With an account
    // the handler changes to "beginfetchinaccount" (19 + 1 + 5 + 1 = 26).
    EXPECT_EQ(arguments(), QByteArray("beginfetch\0\0", 12));
    client.beginFetch("acct1");
    EXPECT_EQ(arguments(), QByteArray("beginfetchinaccount\0acct1\0", 26));
}

TEST_F(MailClient, AProgramWithoutAnInstalledScriptIsNotSupported) {
    // Only the fixture's script is installed, so it is the one supported program, and a client for
    // any other name throws.
    EXPECT_EQ(MailClientsModule::supportedClients(), QStringList{QStringLiteral("Answering")});
    EXPECT_THROW(MailClientAS("Missing"), OVAppleScriptException);
}

} // namespace
