/*
 * Unit tests for DNS message encoding and decoding. Small builders make records, responses and raw
 * headers, and failedCheck turns a contract failure into the check number it carries, so each
 * malformed input can be matched to the exact check that rejected it. Most tests build a message
 * in memory, write it with stringValue and read it back through parseString, so both directions
 * run on every case. The rest cover how findIPAnswerToQuestion picks an address, how isResponseTo
 * matches a reply to its query, and recorded server replies read from the fuzz corpus.
 */
#include "core/exceptions.h"
#include "filter/dnsmessage.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

using namespace std::string_literals;

// Every record built here has a TTL of 60 seconds; callers supply only the name, the numeric type
// and the typed data.
DNSResource record(std::string name, std::uint16_t type, DNSResourceData data) {
    DNSResource resource;
    resource.name = std::move(name);
    resource.resourceType = type;
    resource.timeToLive = 60;
    resource.resourceData = std::move(data);
    return resource;
}

DNSResource aRecord(std::string name, std::string address) {
    return record(std::move(name), DNSResource::A, DNSIPAddress{{}, std::move(address)});
}

// A response to the query with the given code and answers.
DNSMessage responseTo(const DNSMessage& query, std::uint8_t code,
                      std::vector<DNSResource> answers = {}) {
    // Copying the query keeps its ID, opcode and question section, so the result passes
    // isResponseTo unless a test changes one of them. Clearing query puts QR = 1 on the wire.
    DNSMessage response = query;
    response.header.query = false;
    response.header.authoritativeAnswer = true;
    response.header.responseCode = code;
    response.answers = std::move(answers);
    return response;
}

// Throws whatever parseString throws; a message is returned only when parsing succeeded.
DNSMessage parsed(std::string_view bytes) {
    DNSMessage message;
    message.parseString(bytes);
    return message;
}

// The check number of a contract error raised by the call, or -1 when none was raised.
template <typename Call> int failedCheck(Call&& call, std::string* operation = nullptr) {
    // Only AssertionException is caught. Any other exception leaves failedCheck and fails the
    // calling test, and a call that returns normally gives -1.
    try {
        call();
    } catch (const AssertionException& error) {
        if (operation)
            *operation = error.message();
        // The check number travels as the named parameter "number" of the error, and the error's
        // message holds the name of the function that failed.
        return static_cast<int>(error.namedParameter("number").toInt64());
    }
    return -1;
}

// Builds a 12-byte DNS header with ID 0x1234. The flags go high byte first, then QDCOUNT and
// ANCOUNT, each as a zero high byte and one low byte, so counts above 255 do not fit; NSCOUNT and
// ARCOUNT are zero. For example, header(0x8400, 1, 1) is a response with AA set, one question and
// one answer.
std::string header(std::uint16_t flags, std::uint16_t qd, std::uint16_t an) {
    return "\x12\x34"s + static_cast<char>(flags >> 8) + static_cast<char>(flags & 0xFF) + '\0' +
           static_cast<char>(qd) + '\0' + static_cast<char>(an) + "\0\0\0\0"s;
}

// Placed right after a header, its name begins at offset 12, which is the target of every \xC0\x0C
// pointer in the tests below.
const std::string kQuestion = "\x01"
                              "a\x04test\x00\x00\x01\x00\x01"s; // a.test A IN, at 12

// paddedBin keeps the rightmost digits when the value needs more than the width: 0x1F is 11111,
// and width 3 keeps 111. A digit other than 0 or 1 fails check 2. Thirty-three digits, one more
// than fits in 32 bits, break a precondition.
TEST(DNSDataTypeTest, BinaryTextConvertsBothWays) {
    EXPECT_EQ(DNSDataType::binaryConvert(""), 0u);
    EXPECT_EQ(DNSDataType::binaryConvert("0101"), 5u);
    EXPECT_EQ(DNSDataType::binaryConvert("11111111111111111111111111111111"), 0xFFFFFFFFu);
    EXPECT_EQ(DNSDataType::paddedBin(5, 8), "00000101");
    EXPECT_EQ(DNSDataType::paddedBin(0, 3), "000");
    EXPECT_EQ(DNSDataType::paddedBin(0x1F, 3), "111"); // cut to the rightmost digits
    std::string operation;
    EXPECT_EQ(failedCheck([] { (void)DNSDataType::binaryConvert("012"); }, &operation), 2);
    EXPECT_EQ(operation, "DNSDataType::binaryConvert");
    EXPECT_THROW((void)DNSDataType::binaryConvert(std::string(33, '1')), PreconditionException);
}

TEST(DNSMessageTest, ALookupIsARecursiveQueryForOneAddress) {
    const DNSMessage query =
        DNSHelperMethods::DNSConstructLookup("Spammer-Domain.com.dbl.test.", 1);
    // The size is 12 header bytes, then a 29-byte name (1+14, 1+3, 1+3 and 1+4 length-and-label
    // bytes plus the root byte), then 4 bytes of type and class.
    const std::string bytes = query.stringValue();
    ASSERT_EQ(bytes.size(), 12u + 29u + 4u);
    // substr(2) skips the two ID bytes, so only the rest is pinned. Flags 0x0100 set recursion
    // desired, QDCOUNT is 1, the other counts are 0, and the question is type A, class IN.
    EXPECT_EQ(bytes.substr(2), "\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                               "\x0eSpammer-Domain\x03"
                               "com\x03"
                               "dbl\x04test\x00\x00\x01\x00\x01"s);
    // The trailing dot of the looked-up name is not part of the stored question name.
    EXPECT_EQ(query.questions.at(0).name(), "Spammer-Domain.com.dbl.test");

    std::string operation;
    // An empty name fails check 1, while a lone dot breaks a precondition instead.
    EXPECT_EQ(failedCheck([] { (void)DNSHelperMethods::DNSConstructLookup("", 1); }, &operation),
              1);
    EXPECT_EQ(operation, "DNSHelperMethods::DNSConstructLookup");
    EXPECT_THROW((void)DNSHelperMethods::DNSConstructLookup(".", 1), PreconditionException);
}

TEST(DNSMessageTest, EveryRecordTypeSurvivesWritingAndParsing) {
    // Starts from a query for a.test so the question section is real, then fills all three record
    // sections with one record of each kind. Type 99 has no typed form and is kept as raw bytes.
    DNSMessage message = responseTo(DNSHelperMethods::DNSConstructLookup("a.test", 1), 0);
    message.header.recursionAvailable = true;
    message.answers = {aRecord("a.test", "127.0.0.2"),
                       record("a.test", DNSResource::CNAME, DNSAlias{{}, "b.test"}),
                       record("a.test", DNSResource::MX, DNSMailExchange{{}, 10, "mx.a.test"}),
                       record("a.test", DNSResource::TXT, DNSText{{}, {"listed", ""}})};
    message.authorityRecords = {
        record("test", DNSResource::SOA, DNSSOAData{{}, "ns.test", "host.test", 1, 2, 3, 4, 5}),
        record("test", DNSResource::NS, DNSNameServer{{}, "ns.test"})};
    message.additionalRecords = {
        record("4.3.2.1.in-addr.arpa", DNSResource::PTR, DNSPtr{{}, "a.test"}),
        record("a.test", 99, DNSRdata{{}, "\x00\xFF"s})};

    const DNSMessage copy = parsed(message.stringValue());
    // Writing the parsed copy must give the same bytes as the original, so parsing loses nothing
    // that writing puts out.
    EXPECT_EQ(copy.stringValue(), message.stringValue());
    EXPECT_FALSE(copy.header.query);
    EXPECT_TRUE(copy.header.recursionAvailable);
    EXPECT_EQ(copy.header.answerCount, 4);
    EXPECT_EQ(std::get<DNSIPAddress>(copy.answers[0].resourceData).address, "127.0.0.2");
    EXPECT_EQ(std::get<DNSMailExchange>(copy.answers[2].resourceData).exchange, "mx.a.test");
    EXPECT_EQ(std::get<DNSText>(copy.answers[3].resourceData).strings.at(0), "listed");
    EXPECT_EQ(std::get<DNSSOAData>(copy.authorityRecords[0].resourceData).minimum, 5u);
    EXPECT_EQ(std::get<DNSRdata>(copy.additionalRecords[1].resourceData).bytes, "\x00\xFF"s);
    // The original records never set calculateTTLFrom, so a positive value shows the copy's
    // records came from parseString.
    EXPECT_GT(copy.answers[0].calculateTTLFrom, 0);
}

TEST(DNSMessageTest, CompressedNamesPointBackIntoTheMessage) {
    // The answer's name is a pointer to the question's name at offset 12.
    const std::string bytes = header(0x8400, 1, 1) + kQuestion +
                              "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04\x7F\x00\x00\x01"s;
    // After the pointer, the answer is type A, class IN, TTL 0x3C (60), RDLENGTH 4 and address 7F
    // 00 00 01. Flags 0x8400 make the message an authoritative response.
    const DNSMessage message = parsed(bytes);
    EXPECT_EQ(message.answers.at(0).name, "a.test");
    EXPECT_EQ(message.findIPAnswerToQuestion(), "127.0.0.1");
}

TEST(DNSMessageTest, MalformedAnswersAreErrors) {
    // Type A, class IN and TTL 60 after a pointer to the question name; each case that uses it
    // appends its own RDLENGTH and data.
    const std::string answerHead = "\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C"s;
    // The question name starts at offset 12. There, \xC0\x0C points at itself, \xC0\x0E points
    // past itself, and \x01a followed by \xC0\x0C returns to its own start after one label. Length
    // 0x40 is above the 63-byte label limit. In the last case, a CNAME (type 5) with RDLENGTH 2
    // holds a 3-byte name.
    const struct {
        const char* what;
        std::string bytes;
        int check;
    } cases[] = {
        {"shorter than a header", std::string(11, '\0'), 2},
        {"longer than 65535 bytes", header(0x8000, 0, 0) + std::string(65535, '\0'), 3},
        {"more questions than data", header(0x8000, 2, 0) + kQuestion, 10},
        {"more answers than data", header(0x8000, 1, 1) + kQuestion, 10},
        {"a pointer loop",
         header(0x8000, 1, 0) + "\x01"
                                "a\xC0\x0C\x00\x01\x00\x01"s,
         13},
        {"a forward pointer", header(0x8000, 1, 0) + "\xC0\x0E\x00\x01\x00\x01\x00"s, 12},
        {"a pointer to itself", header(0x8000, 1, 0) + "\xC0\x0C\x00\x01\x00\x01"s, 12},
        {"a label length of 0x40", header(0x8000, 1, 0) + "\x40" + std::string(70, 'a'), 14},
        {"a label past the end",
         header(0x8000, 1, 0) + "\x05"
                                "ab"s,
         15},
        {"a name over 255 octets",
         header(0x8000, 1, 0) +
             [] {
                 // Five labels of 63 bytes take 5 × 64 = 320 octets before the root byte, past the
                 // 255-octet limit on a name.
                 std::string name;
                 for (int i = 0; i < 5; ++i)
                     name += "\x3F" + std::string(63, 'a');
                 return name + "\x00\x00\x01\x00\x01"s;
             }(),
         16},
        {"RDLENGTH past the end",
         header(0x8000, 1, 1) + kQuestion + answerHead + "\x00\x08\x7F\x00\x00\x01"s, 20},
        {"A data of 3 bytes",
         header(0x8000, 1, 1) + kQuestion + answerHead + "\x00\x03\x7F\x00\x00"s, 1},
        {"a name in the data running past RDLENGTH",
         header(0x8000, 1, 1) + kQuestion + "\xC0\x0C\x00\x05\x00\x01\x00\x00\x00\x3C\x00\x02"s +
             "\x01"
             "b\x00"s,
         10},
    };
    // Each case must fail with exactly its check number; a case that parses cleanly gives -1 and
    // fails the expectation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failedCheck([&] { (void)parsed(c.bytes); }), c.check);
    }
    // Empty input breaks a precondition rather than failing a numbered check.
    EXPECT_THROW((void)parsed(""), PreconditionException);
}

TEST(DNSMessageTest, AFormatErrorOrRefusalEndsAfterTheHeader) {
    // For RCODE 1 and 5 (format error and refused), parsing stops after the header, so the
    // trailing garbage is never read. The counts are kept while the sections stay empty. RCODE 2
    // with the same garbage is read past the header, and the garbage makes it fail.
    for (const std::uint16_t flags : {0x8001, 0x8005}) {
        const DNSMessage message = parsed(header(flags, 1, 3) + "garbage");
        EXPECT_EQ(message.header.answerCount, 3);
        EXPECT_TRUE(message.questions.empty());
        EXPECT_EQ(message.findIPAnswerToQuestion(), "0.0.0.0");
    }
    EXPECT_THROW((void)parsed(header(0x8002, 1, 3) + "garbage"), AssertionException);
}

TEST(DNSMessageTest, OnlyAnAddressForTheQuestionsOwnNameCounts) {
    // Each case writes a response and parses it back, so matching runs on decoded names. The
    // comparison ignores case, the first A for the name wins, and a CNAME is not followed, so the
    // A for spammer.com.dbl.test does not count.
    const DNSMessage query = DNSHelperMethods::DNSConstructLookup("alias.com.dbl.test", 1);
    const struct {
        const char* what;
        std::vector<DNSResource> answers;
        std::string address;
    } cases[] = {
        {"an A answer", {aRecord("alias.com.dbl.test", "127.0.0.1")}, "127.0.0.1"},
        {"in another case", {aRecord("ALIAS.com.DBL.test", "127.0.0.2")}, "127.0.0.2"},
        {"the first of two",
         {aRecord("alias.com.dbl.test", "127.0.0.3"), aRecord("alias.com.dbl.test", "127.0.0.1")},
         "127.0.0.3"},
        {"a CNAME chain",
         {record("alias.com.dbl.test", DNSResource::CNAME, DNSAlias{{}, "spammer.com.dbl.test"}),
          aRecord("spammer.com.dbl.test", "127.0.0.1")},
         "0.0.0.0"},
        {"no answer", {}, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(parsed(responseTo(query, 0, c.answers).stringValue()).findIPAnswerToQuestion(),
                  c.address);
    }

    DNSMessage mail = responseTo(DNSHelperMethods::DNSConstructLookup("example.com", 15), 0);
    mail.answers = {record("example.com", DNSResource::MX, DNSMailExchange{{}, 20, "b.example"}),
                    record("example.com", DNSResource::MX, DNSMailExchange{{}, 10, "a.example"}),
                    record("example.com", DNSResource::MX, DNSMailExchange{{}, 5, "c.example"})};
    mail.additionalRecords = {aRecord("b.example", "192.0.2.2"), aRecord("a.example", "192.0.2.1")};
    EXPECT_EQ(parsed(mail.stringValue()).findIPAnswerToQuestion(), "192.0.2.1");

    DNSMessage text = responseTo(DNSHelperMethods::DNSConstructLookup("example.com", 16), 0);
    text.answers = {aRecord("example.com", "192.0.2.1")};
    // A TXT question (type 16) yields no address even when an A answer for its own name is
    // present.
    EXPECT_EQ(text.findIPAnswerToQuestion(), "0.0.0.0");
}

// Answers NSD gave over TCP (the seeds of the fuzz target).
TEST(DNSMessageTest, RealServerAnswersParse) {
    const struct {
        const char* file;
        int code;
        std::string address;
    } cases[] = {
        {"nsd-listed-a", 0, "127.0.0.1"}, {"nsd-test-entry", 0, "127.0.0.2"},
        {"nsd-nxdomain", 3, "0.0.0.0"},   {"nsd-cname", 0, "0.0.0.0"},
        {"nsd-mx", 0, "192.0.2.1"},       {"nsd-txt", 0, "0.0.0.0"},
        {"nsd-servfail", 2, "0.0.0.0"},   {"nsd-refused", 5, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // KESTRIX_SOURCE_DIR is joined to the relative path as adjacent string literals. A missing
        // file reads as empty, which the ASSERT below reports before any parse is tried.
        std::ifstream file(std::string(KESTRIX_SOURCE_DIR "/tests/fuzz/corpus/dns/") + c.file,
                           std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        ASSERT_FALSE(bytes.empty());
        const DNSMessage message = parsed(bytes);
        EXPECT_FALSE(message.header.query);
        EXPECT_EQ(message.header.responseCode, c.code);
        EXPECT_EQ(message.findIPAnswerToQuestion(), c.address);
    }
}

TEST(DNSMessageTest, AResponseMustAnswerTheQuery) {
    // Each case changes one thing in an echo of the query, writes and re-parses it, and asks
    // isResponseTo. A change of ID, QR, opcode, TC, question name, type or class, or a missing
    // question, makes it no response; upper case in the name does not.
    const DNSMessage query = DNSHelperMethods::DNSConstructLookup("a.dbl.test", 1);
    const struct {
        const char* what;
        void (*change)(DNSMessage&);
        bool answers;
    } cases[] = {
        {"the echo", [](DNSMessage&) {}, true},
        {"the name in upper case", [](DNSMessage& m) { m.questions[0].setName("A.DBL.TEST"); },
         true},
        {"another ID", [](DNSMessage& m) { m.header.ID ^= 1; }, false},
        {"QR 0", [](DNSMessage& m) { m.header.query = true; }, false},
        {"opcode 2", [](DNSMessage& m) { m.header.opcode = 2; }, false},
        {"truncated", [](DNSMessage& m) { m.header.truncated = true; }, false},
        {"another name", [](DNSMessage& m) { m.questions[0].setName("b.dbl.test"); }, false},
        {"another type", [](DNSMessage& m) { m.questions[0].queryType = 16; }, false},
        {"another class", [](DNSMessage& m) { m.questions[0].queryClass = 3; }, false},
        {"no question", [](DNSMessage& m) { m.questions.clear(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DNSMessage response = responseTo(query, 0);
        c.change(response);
        EXPECT_EQ(parsed(response.stringValue()).isResponseTo(query), c.answers);
    }
}

} // namespace
