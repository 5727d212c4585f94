/*
 * Tests the MIME reading of messages. descramble decodes a transfer encoding, stripHTMLTags
 * removes tags, and MimeMessage turns a split header block and body into several results. These
 * are the plain and HTML bodies, filtered text and HTML with text attachments added, attachment
 * names with a tab-separated list, and links and domains. The message helper writes sources with
 * LF and turns them into CR LF before splitMessageSource divides them. Other tests check the tag
 * stripper against a regular expression, bound run time, nesting and part count, and read one
 * message from four threads.
 */
#include "core/log.h"
#include "core/regex.h"
#include "model/messageheaders.h"
#include "model/mimemessage.h"
#include "tests/support/logcapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

// A message from a source written with LF line ends, as the agent stores it (CR LF).
MimeMessage message(std::string_view source) {
    std::string crlf;
    // A CR is put before each LF and any CR already present is kept as it is.
    for (char c : source) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    auto split = MessageHeaders::splitMessageSource(crlf);
    return MimeMessage(std::move(split.headers), std::move(split.body));
}

TEST(Descramble, DecodesByTransferEncoding) {
    struct Case {
        const char* encoding;
        const char* text;
        const char* decoded;
    };
    // The encoding name matches whatever its case and surrounding blanks. Base64 skips line
    // breaks, and a quoted-printable soft break joins two lines. Under 7bit a single =3D stays as
    // written. With two or more, 7bit, 8bit and an empty name decode every escape, lower-case hex
    // included. Binary is never changed.
    const Case cases[] = {
        {"base64", "aGVsbG8gd29y\r\nbGQ=", "hello world"},
        {" BASE64 ", "aGk=", "hi"},
        {"quoted-printable", "caf=C3=A9 =\r\nsoft break", "caf\xc3\xa9 soft break"},
        {"Quoted-Printable", "a=3Db", "a=b"},
        {"7bit", "a=3Db", "a=3Db"},
        // Mail that is quoted-printable without saying so: "=3D" twice or more.
        {"7bit", "x=3Dy z=3dw", "x=y z=w"},
        {"8bit", "x=3Dy z=3Dw", "x=y z=w"},
        {"", "x=3Dy z=3Dw =C3=A9", "x=y z=w \xc3\xa9"},
        {"binary", "x=3Dy z=3Dw", "x=3Dy z=3Dw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(descramble(c.encoding, c.text), c.decoded) << c.encoding << " " << c.text;
}

TEST(Descramble, AnUnknownEncodingLeavesTheTextAndWritesADebugEntry) {
    // Debug mode is forced on through the source callback so that descramble's debug entry is
    // written and captured. Passing nullptr afterwards detaches that override for the tests that
    // follow.
    OVLog::setDebugModeSource([] { return true; });
    KestrixTest::LogCapture capture;
    EXPECT_EQ(descramble("x-uuencode", "begin 644 x"), "begin 644 x");
    OVLog::setDebugModeSource(nullptr);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{
                                      "EmailRecordCore.descramble: How do I decode 'x-uuencode'?"});
}

TEST(StripHTMLTags, RemovesTags) {
    struct Case {
        const char* html;
        const char* text;
    };
    // A tag is a <, an optional slash, one non-blank character, and everything up to the next >. A
    // < followed by a blank, or a < with no later >, stays as text. In <>> x the first > is the
    // required non-blank and the second closes the tag. In 1 <2 and 3> 4 the tag runs from <2 to
    // 3>, leaving the two blanks around it.
    const Case cases[] = {
        {"<p>Hello <B>world</B></p>", "Hello world"},
        {"<a href=\"x\"\nclass=y>link</a>", "link"},
        {"a < b and c > d", "a < b and c > d"},
        {"1 <2 and 3> 4", "1  4"},
        {"<>> x", " x"},
        {"open <tag never closed", "open <tag never closed"},
        {"<!-- comment --> text <br/>", " text "},
        {"<", "<"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripHTMLTags(c.html), c.text) << c.html;
}

TEST(StripHTMLTags, ScanRemovesWhatTheExpressionRemoves) {
    // The reference expression that the scan must agree with. The alphabet holds the characters
    // the pattern cares about, plus a blank, a letter and a line break. Texts of 0 to 23
    // characters cover nested, unclosed and back-to-back tags.
    const OVRegex tags("<[/]?[^ ][^>]*>", OVRegex::Caseless | OVRegex::Ungreedy | OVRegex::DotAll);
    const std::string alphabet = "<>/ a\n";
    std::mt19937 random(54321);
    for (int round = 0; round < 20000; ++round) {
        std::string html(random() % 24, ' ');
        for (char& c : html)
            c = alphabet[random() % alphabet.size()];
        ASSERT_EQ(stripHTMLTags(html), tags.replaceAll(html, "")) << html;
    }
    // Each < here starts a candidate that never finds a >, so the text comes back unchanged. At
    // this length it finishes quickly only if the candidates are not each rescanned to the end.
    const std::string opens(1 << 20, '<');
    EXPECT_EQ(stripHTMLTags(opens), opens); // linear, not quadratic
}

TEST(MimeMessage, SinglePartTextIsDecodedToUTF8) {
    const MimeMessage latin1 = message("Subject: x\n"
                                       "Content-Type: text/plain; charset=ISO-8859-1\n"
                                       "Content-Transfer-Encoding: quoted-printable\n"
                                       "\n"
                                       "caf=E9 cr=E8me=\n"
                                       " br=FBl=E9e\n");
    // The soft break joins the two lines, and each Latin-1 accented byte becomes its two-byte
    // UTF-8 form. The closing CR LF is the body's own last line end.
    EXPECT_EQ(latin1.BodyPlainText(), "caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9\x65\r\n");
    // With no HTML and no attachments, the filtered text is the same as the plain text.
    EXPECT_EQ(latin1.BodyFilteredText(), latin1.BodyPlainText());
    EXPECT_EQ(latin1.BodyHTML(), "");
    EXPECT_FALSE(latin1.HasAttachment());

    const MimeMessage unknownCharset = message("Content-Type: text/plain; charset=x-nonesuch\n"
                                               "\n"
                                               "bytes \xe9 kept\n");
    // An unknown charset leaves the bytes as they are instead of failing.
    EXPECT_EQ(unknownCharset.BodyPlainText(), "bytes \xe9 kept\r\n");

    const MimeMessage noMime = message("Subject: plain old mail\n\nJust text.\n");
    // Mail with no Content-Type at all is read as plain text.
    EXPECT_EQ(noMime.BodyPlainText(), "Just text.\r\n");
}

// An outer multipart/mixed holds a multipart/alternative body, with quoted-printable plain text
// and base64 HTML. Four attachments follow: a named text file, a PNG whose filename* is
// percent-encoded UTF-8, a Latin-1 HTML page, and an empty octet-stream part. The preamble before
// the first boundary belongs to no part.
std::string mixedSource() {
    std::string source = "From: a@example.com\n"
                         "Subject: parts\n"
                         "MIME-Version: 1.0\n"
                         "Content-Type: multipart/mixed; boundary=\"outer\"\n"
                         "\n"
                         "preamble\n"
                         "--outer\n"
                         "Content-Type: multipart/alternative; boundary=inner\n"
                         "\n"
                         "--inner\n"
                         "Content-Type: text/plain; charset=utf-8\n"
                         "Content-Transfer-Encoding: quoted-printable\n"
                         "\n"
                         "Plain body http://example.com/=\n"
                         "long/path\n"
                         "--inner\n"
                         "Content-Type: text/html; charset=utf-8\n"
                         "Content-Transfer-Encoding: base64\n"
                         "\n"
                         "PHA+SFRNTCA8Yj5ib2R5PC9iPjwvcD4=\n"
                         "--inner--\n"
                         "--outer\n"
                         "Content-Type: text/plain; name=\"notes.txt\"\n"
                         "Content-Disposition: attachment; filename=\"notes.txt\"\n"
                         "\n"
                         "Attached notes\n"
                         "--outer\n"
                         "Content-Type: image/png\n"
                         "Content-Disposition: attachment; filename*=utf-8''bild%C3%A9.png\n"
                         "Content-Transfer-Encoding: base64\n"
                         "\n"
                         "@ZEROS@\n"
                         "--outer\n"
                         "Content-Type: text/html; charset=iso-8859-1\n"
                         "Content-Disposition: attachment; filename=page.html\n"
                         "\n"
                         "<h1>Attached \xe9</h1>\n"
                         "--outer\n"
                         "Content-Type: application/octet-stream; name=empty.bin\n"
                         "\n"
                         "--outer--\n";
    // 2048 base64 characters: 1536 zero bytes.
    source.replace(source.find("@ZEROS@"), 7, std::string(2048, 'A'));
    return source;
}

TEST(MimeMessage, SortsPartsIntoBodiesAndAttachments) {
    const MimeMessage mixed = message(mixedSource());
    // Only the inline text part forms the plain body. Its soft break is joined, and the line end
    // before the next boundary is not part of it.
    EXPECT_EQ(mixed.BodyPlainText(), "Plain body http://example.com/long/path");
    // The filtered text adds the text attachment after a blank line. The HTML attachment goes to
    // the filtered HTML instead.
    EXPECT_EQ(mixed.BodyFilteredText(),
              "Plain body http://example.com/long/path\r\n\r\nAttached notes");
    EXPECT_EQ(mixed.BodyHTML(), "<p>HTML <b>body</b></p>");
    // HTML body and HTML attachment with tags stripped, joined by a blank line; the Latin-1 byte
    // of the page becomes UTF-8.
    EXPECT_EQ(mixed.BodyFilteredHTML(), "HTML body\r\n\r\nAttached \xc3\xa9");
    EXPECT_TRUE(mixed.HasAttachment());
    // Names come from filename, from the decoded filename*, or from the Content-Type name
    // parameter, in part order.
    EXPECT_EQ(mixed.Attachments(), (std::vector<std::string>{"notes.txt", "bild\xc3\xa9.png",
                                                             "page.html", "empty.bin"}));
    // The empty attachment has no data and no line.
    EXPECT_EQ(mixed.AttachmentsText(), "notes.txt\ttext/plain\t0K\n"
                                       "bild\xc3\xa9.png\timage/png\t1.5K\n"
                                       "page.html\ttext/html\t0K\n");
}

TEST(MimeMessage, LinksComeFromTheRawTextAndTheDecodedText) {
    const MimeMessage mixed = message(mixedSource());
    // Split by a soft line break in the raw text; whole in the decoded text.
    EXPECT_TRUE(mixed.URLs().contains("http://example.com/="));
    EXPECT_TRUE(mixed.URLs().contains("http://example.com/long/path"));
    // The host of a found link also shows up among the domains.
    EXPECT_TRUE(mixed.Domains().contains("example.com"));
}

TEST(MimeMessage, OneMessageMayBeReadFromSeveralThreads) {
    // Four threads read one const message at once. Each expects 57 bytes of filtered text: the
    // 39-character plain body, 4 bytes of CR LF CR LF, and 14 for the attached notes. Each also
    // expects at least one link.
    const MimeMessage mixed = message(mixedSource());
    std::vector<std::thread> readers;
    std::atomic<int> agreed = 0;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            // Adding a bool counts a thread only when both checks hold.
            agreed += mixed.BodyFilteredText().size() == 57 && mixed.URLs().Count() > 0;
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(agreed, 4);
}

TEST(MimeMessage, KilobytesHaveAtMostOneDecimal) {
    // Bytes are divided by 1024 and shown with one decimal, which is dropped when it is zero. 50
    // bytes is about 0.049 and shows 0, 52 bytes is about 0.051 and shows 0.1, and 1536 bytes is
    // exactly 1.5.
    const std::pair<std::size_t, const char*> cases[] = {
        {0, "0"}, {50, "0"}, {52, "0.1"}, {1024, "1"}, {1536, "1.5"}, {10 * 1024 * 1024, "10240"}};
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(MimeMessage::kilobytes(bytes), text) << bytes;
}

TEST(MimeMessage, PlainTextFallsBackToTheWholeBody) {
    // A single text part marked as an attachment is no body part; the message's own type
    // says it is plain text, so the decoded body is the plain text.
    const MimeMessage attached = message("Content-Type: text/plain; charset=iso-8859-1\n"
                                         "Content-Disposition: attachment; filename=a.txt\n"
                                         "Content-Transfer-Encoding: base64\n"
                                         "\n"
                                         "6XTp\n");
    // The base64 data is decoded and then converted from its Latin-1 charset to UTF-8.
    EXPECT_EQ(attached.BodyPlainText(), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(attached.Attachments(), std::vector<std::string>{"a.txt"});

    const MimeMessage html = message("Content-Type: text/html\n\n<b>x</b>\n");
    // An HTML-only message has no plain text. Its body goes to BodyHTML unchanged, final CR LF
    // included.
    EXPECT_EQ(html.BodyPlainText(), "");
    EXPECT_EQ(html.BodyHTML(), "<b>x</b>\r\n");
}

TEST(MimeMessage, HeadersOnlyAndEmbeddedMessages) {
    const MimeMessage headersOnly = message("Subject: no body at all");
    // Without a blank line the whole source is headers, so the body is empty. RFC822 still adds
    // the blank line that ends the headers.
    EXPECT_EQ(headersOnly.body(), "");
    EXPECT_EQ(headersOnly.BodyPlainText(), "");
    EXPECT_FALSE(headersOnly.HasAttachment());
    EXPECT_EQ(headersOnly.RFC822(), "Subject: no body at all\r\n\r\n");

    const MimeMessage forwarded = message("Content-Type: multipart/mixed; boundary=b\n"
                                          "\n"
                                          "--b\n"
                                          "Content-Type: text/plain\n"
                                          "\n"
                                          "See below.\n"
                                          "--b\n"
                                          "Content-Type: message/rfc822; name=fwd.eml\n"
                                          "\n"
                                          "Subject: inner\n"
                                          "\n"
                                          "Inner text http://inner.example.org/\n"
                                          "--b--\n");
    // The message/rfc822 part is an attachment, not body text, yet the links inside it are still
    // found, with the trailing slash dropped.
    EXPECT_EQ(forwarded.BodyPlainText(), "See below.");
    ASSERT_EQ(forwarded.attachmentList().size(), 1u);
    EXPECT_EQ(forwarded.attachmentList()[0].name, "fwd.eml");
    EXPECT_EQ(forwarded.attachmentList()[0].mimeType, "message/rfc822");
    EXPECT_GT(forwarded.attachmentList()[0].size, 0u);
    EXPECT_TRUE(forwarded.URLs().contains("http://inner.example.org"));
}

TEST(MimeMessage, MalformedAndHostileStructureIsBounded) {
    // Unterminated multipart, a part without headers, garbage bytes.
    const MimeMessage broken = message("Content-Type: multipart/mixed; boundary=\"x\n"
                                       "\n"
                                       "--x\n"
                                       "\xff\xfe\x00garbage\n"
                                       "--x\n"
                                       "Content-Type: text/plain\n"
                                       "Content-Transfer-Encoding: base64\n"
                                       "\n"
                                       "!!!not base64!!!\n");
    // Only that reading finishes without throwing is checked. The unclosed quote in the boundary,
    // the part without headers and the invalid base64 have no required result.
    EXPECT_NO_THROW((void)broken.BodyFilteredText());
    EXPECT_NO_THROW((void)broken.AttachmentsText());

    // Nesting far deeper than the walk descends.
    std::string deep;
    // Each of the 3000 levels opens a multipart with its own boundary. The walk stops above the
    // text at the bottom, so no plain text is found.
    for (int level = 0; level < 3000; ++level)
        deep += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\n\n--b" +
                std::to_string(level) + "\n";
    deep += "Content-Type: text/plain\n\ndeep text\n";
    const MimeMessage nested = message("MIME-Version: 1.0\n" + deep);
    EXPECT_EQ(nested.BodyPlainText(), "");

    // More parts than the walk looks at.
    std::string many = "Content-Type: multipart/mixed; boundary=m\n\n";
    // There are 3000 parts, each one an attachment because of its type, and the list stops at
    // kMaximumParts.
    for (int part = 0; part < 3000; ++part)
        many += "--m\nContent-Type: application/x-part\n\nx\n";
    many += "--m--\n";
    EXPECT_EQ(message(many).attachmentList().size(),
              static_cast<std::size_t>(MimeMessage::kMaximumParts));
}

} // namespace
