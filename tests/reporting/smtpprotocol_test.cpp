/*
 * Checks the pure helpers of outgoing mail without any network: the encoding of a message for DATA
 * and the normalised form a server keeps, the acceptance of a single bare address, the choice of
 * TLS mode and port from account values, the refusal of settings that cannot work, and the
 * cleaning of text for logs. Most tests are tables of cases run in a loop, and each failure is
 * tagged with the case's name or input.
 */
#include "reporting/smtpaddress.h"
#include "reporting/smtpconnection.h"
#include "reporting/smtpdata.h"
#include "reporting/smtptext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One message with its two expected forms; in every case, sent ends with ".\r\n", and normalised
// is what remains after the server removes the stuffed dots.
struct DataCase {
    std::string name;
    std::string message;
    std::string sent;       // after DATA, with the final "."
    std::string normalised; // what the server keeps
};

// A function-local static, built once on the first call. LF, CR and CRLF each count as one line
// end and become CRLF. For example, "b\r\r\nc" gives "b\r\n\r\nc". A missing final line end is
// added, and a line that starts with "." gets one more dot. Empty input gives only ".\r\n".
const std::vector<DataCase>& dataCases() {
    static const std::vector<DataCase> cases = {
        {"plain", "A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n.\r\n", "A: b\r\n\r\nbody\r\n"},
        {"no line end at the end", "A: b\r\n\r\nbody", "A: b\r\n\r\nbody\r\n.\r\n",
         "A: b\r\n\r\nbody\r\n"},
        {"a lone dot", "A: b\r\n\r\n.\r\nafter\r\n", "A: b\r\n\r\n..\r\nafter\r\n.\r\n",
         "A: b\r\n\r\n.\r\nafter\r\n"},
        {"dots at line starts", "A: b\r\n\r\n..x\r\n.y\r\nz.\r\n",
         "A: b\r\n\r\n...x\r\n..y\r\nz.\r\n.\r\n", "A: b\r\n\r\n..x\r\n.y\r\nz.\r\n"},
        {"bare LF", "A: b\n\nline\n.\nlast\n", "A: b\r\n\r\nline\r\n..\r\nlast\r\n.\r\n",
         "A: b\r\n\r\nline\r\n.\r\nlast\r\n"},
        {"bare CR", "A: b\r\rline\r.\rlast", "A: b\r\n\r\nline\r\n..\r\nlast\r\n.\r\n",
         "A: b\r\n\r\nline\r\n.\r\nlast\r\n"},
        {"mixed line ends", "a\r\n\nb\r\r\nc\n\rd", "a\r\n\r\nb\r\n\r\nc\r\n\r\nd\r\n.\r\n",
         "a\r\n\r\nb\r\n\r\nc\r\n\r\nd\r\n"},
        {"a dot at the very end", "A: b\r\n\r\n.", "A: b\r\n\r\n..\r\n.\r\n", "A: b\r\n\r\n.\r\n"},
        {"8-bit text", "A: b\r\n\r\ncaf\xc3\xa9\n.\n", "A: b\r\n\r\ncaf\xc3\xa9\r\n..\r\n.\r\n",
         "A: b\r\n\r\ncaf\xc3\xa9\r\n.\r\n"},
        {"empty", "", ".\r\n", ""},
    };
    return cases;
}

TEST(SmtpData, MakesEveryLineEndCrlfAndStuffsDots) {
    for (const DataCase& c : dataCases()) {
        EXPECT_EQ(SmtpData::encode(c.message), c.sent) << c.name;
        EXPECT_EQ(SmtpData::normalised(c.message), c.normalised) << c.name;
        // Nothing before the final line can end the data (the DATA command's line end counts).
        const std::string stream = "DATA\r\n" + SmtpData::encode(c.message);
        // find returns the first match, so a match at size minus 5 proves that no earlier
        // "\r\n.\r\n" exists. For the empty case the stream is "DATA\r\n.\r\n", 9 octets, with the
        // match at index 4.
        EXPECT_EQ(stream.find("\r\n.\r\n"), stream.size() - 5) << c.name;
    }
}

TEST(SmtpData, KeepsLongLinesWhole) {
    const std::string line(5000, 'x');
    // 5000 octets is over SMTP's 998-octet line limit, yet encode neither folds nor splits the
    // line.
    EXPECT_EQ(SmtpData::encode(line), line + "\r\n.\r\n");
}

TEST(SmtpData, FindsEightBitTextAndNul) {
    // "~" and 0x7f are both below 0x80, so they do not count as 8-bit.
    EXPECT_FALSE(SmtpData::hasEightBitText("plain\r\n~\x7f"));
    EXPECT_TRUE(SmtpData::hasEightBitText("caf\xc3\xa9"));
    EXPECT_FALSE(SmtpData::hasNul("plain"));
    // The explicit length keeps the embedded NUL, where the char* constructor would stop at it.
    EXPECT_TRUE(SmtpData::hasNul(std::string("a\0b", 3)));
}

TEST(SmtpAddress, TakesOnlyOnePlainAddress) {
    const std::vector<std::string> good = {
        "user@example.org",
        "first.last+tag@mail-1.example.co.uk",
        "x@localhost",
        "\"quoted name\"@example.org",
        "\"a\\\"b\"@example.org",
        "o'brien@example.org",
        "user@[192.0.2.1]",
        std::string(64, 'l') + "@" + std::string(185, 'd') + ".org", // 254 octets
    };
    for (const std::string& address : good)
        EXPECT_EQ(SmtpAddress::problem(address), "") << address;

    const std::vector<std::string> bad = {
        "",
        "<>",
        "user",
        "user@",
        "@example.org",
        "user@example.org\r\nRCPT TO:<other@example.org>",
        "user@example.org\n",
        std::string("user\0@example.org", 17),
        "User <user@example.org>",
        "a@example.org, b@example.org",
        "a@example.org b@example.org",
        "user@exa mple.org",
        "user@-example.org",
        "user@example-.org",
        "user@example..org",
        ".user@example.org",
        "us..er@example.org",
        "\"unterminated@example.org",
        "\"a\\\"@example.org",
        "us(er)@example.org",
        "caf\xc3\xa9@example.org",
        "user@[192.0.2.1",
        std::string(65, 'l') + "@example.org",                       // local part over 64
        std::string(64, 'l') + "@" + std::string(186, 'd') + ".org", // 255 octets
    };
    for (const std::string& address : bad)
        EXPECT_NE(SmtpAddress::problem(address), "") << address;
}

// The port by "ssl" and "usecustomport"; "Always" is implicit TLS.
TEST(SmtpServerSettings, ChoosesTheWayAndThePortFromTheAccount) {
    struct Case {
        int ssl;
        bool custom;
        int port;
        SmtpTls tls;
        int expectedPort;
    };
    // In this table, ssl 0 and 2 give StartTlsWhenOffered, and 1, 3 and 4 give Implicit. Without
    // custom, the given port is ignored for 25 or 465 by mode, so {3, false, 0} yields 465.
    const std::vector<Case> cases = {
        {0, false, 2525, SmtpTls::StartTlsWhenOffered, 25},
        {0, true, 2525, SmtpTls::StartTlsWhenOffered, 2525},
        {1, false, 2525, SmtpTls::Implicit, 465},
        {1, true, 2525, SmtpTls::Implicit, 2525},
        {2, false, 587, SmtpTls::StartTlsWhenOffered, 25},
        {2, true, 587, SmtpTls::StartTlsWhenOffered, 587},
        {3, false, 0, SmtpTls::Implicit, 465},
        {4, true, 4650, SmtpTls::Implicit, 4650},
    };
    for (const Case& c : cases) {
        const auto settings = SmtpServerSettings::forAccount(c.ssl, c.custom, c.port);
        EXPECT_EQ(settings.tls, c.tls) << c.ssl << " " << c.custom;
        EXPECT_EQ(settings.port, c.expectedPort) << c.ssl << " " << c.custom;
    }
}

TEST(SmtpServerSettings, RefusesWhatCannotReachAServer) {
    SmtpServerSettings settings;
    settings.host = "smtp.example.org";
    EXPECT_EQ(settings.problem(), "");
    // Each check copies the valid settings and changes one field, so every refusal comes from that
    // single change.
    const auto with = [&](auto change) {
        SmtpServerSettings changed = settings;
        change(changed);
        return changed.problem();
    };
    EXPECT_NE(with([](auto& s) { s.host.clear(); }), "");
    EXPECT_NE(with([](auto& s) { s.port = 0; }), "");
    // 65536 is one past the largest TCP port.
    EXPECT_NE(with([](auto& s) { s.port = 65536; }), "");
    // A line end in the user name would let it carry a second SMTP command.
    EXPECT_NE(with([](auto& s) { s.user = "alice\r\nMAIL FROM:<x@y.org>"; }), "");
    EXPECT_NE(with([](auto& s) { s.password = std::string("pa\0ss", 5); }), "");
    EXPECT_NE(with([](auto& s) { s.password = "pass\n"; }), "");
}

TEST(SmtpText, RemovesControlCharactersAndCutsLongText) {
    // Each control character is dropped: CR, LF, ESC, DEL and tab. Only the character goes, and
    // the printable text around it stays, so no forged log line or terminal colour code takes
    // effect.
    EXPECT_EQ(SmtpText::forLog("Cheap\r\n12:00:00: forged line\x1b[31m\x7f"),
              "Cheap12:00:00: forged line[31m");
    EXPECT_EQ(SmtpText::forLog("Caf\xc3\xa9\tok"), "Caf\xc3\xa9ok");
    // A 600-octet input is cut to exactly kMaximumLength.
    EXPECT_EQ(SmtpText::forLog(std::string(600, 'a')).size(), SmtpText::kMaximumLength);
    // A UTF-8 sequence across the limit is dropped whole.
    const std::string cut = SmtpText::forLog(std::string(511, 'a') + "\xc3\xa9");
    EXPECT_EQ(cut, std::string(511, 'a'));
}

} // namespace
