// Filter layer: DNS messages (RFC 1035, section 4) as bytes and as typed values, for the remote
// filter's block-list look-ups. No sockets here: bytes in, typed values out, and back.
//
// Answers come from the network, so parsing trusts nothing: a message is 12 to 65535 bytes;
// every read is bounds-checked; a count that runs past the data, a record whose RDLENGTH runs
// past the end and an address record whose data is not 4 bytes are errors. Name compression
// pointers may only point strictly backwards, at most kMaximumPointers of them per name; label
// lengths 0x40-0xBF are errors; a name is at most 255 octets on the wire.
//
// A failed check raises a PreconditionException, PostconditionException or AssertionException
// whose message is "Class::operation" and whose named parameter "number" says which check.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class DNSDataType {
public:
    static constexpr std::size_t kMaximumMessage = 65535;
    static constexpr std::size_t kHeaderLength = 12;
    static constexpr std::size_t kMaximumName = 255;
    static constexpr std::size_t kMaximumLabel = 63;
    static constexpr int kMaximumPointers = 32;

    // The integer written by a text of "0" and "1" digits (most significant first).
    [[nodiscard]] static std::uint32_t binaryConvert(std::string_view bits);
    // The value as binary digits, left-padded with "0" to width or cut to its rightmost width.
    [[nodiscard]] static std::string paddedBin(std::uint32_t value, std::size_t width);
    // The name at position of the whole message block, dotted, without a trailing dot ("" for
    // the root); position moves past the name as it is written there (a pointer counts 2).
    [[nodiscard]] static std::string nameRecurse(std::string_view block, std::size_t& position);
    // The name as labels, each a length byte and its bytes, then a zero byte. Raises for an
    // empty label, a label over 63 bytes or a name over 255 octets.
    [[nodiscard]] static std::string nameBytes(std::string_view name);
};

// A bounds-checked reader over a whole message; a read past the end raises an
// AssertionException at the operation named.
class DNSReader {
public:
    DNSReader(std::string_view block, std::string_view operation, std::size_t position = 0)
        : myBlock(block), myOperation(operation), myPosition(position) {}

    [[nodiscard]] std::uint8_t u8();
    [[nodiscard]] std::uint16_t u16();
    [[nodiscard]] std::uint32_t u32();
    [[nodiscard]] std::string_view bytes(std::size_t count);
    [[nodiscard]] std::string name();
    [[nodiscard]] std::size_t position() const noexcept { return myPosition; }
    [[nodiscard]] std::string_view block() const noexcept { return myBlock; }

private:
    void need(std::size_t count) const;

    std::string_view myBlock;
    std::string_view myOperation;
    std::size_t myPosition;
};

class DNSHeader : public DNSDataType {
public:
    std::uint16_t ID = 0;
    bool query = true; // false: the message is a response (QR 1)
    std::uint8_t opcode = 0;
    bool authoritativeAnswer = false;
    bool truncated = false;
    bool recursionDesired = false;
    bool recursionAvailable = false;
    std::uint8_t responseCode = 0;
    std::uint16_t questionCount = 0;
    std::uint16_t answerCount = 0;
    std::uint16_t authorityCount = 0;
    std::uint16_t additionalCount = 0;

    void parseData(DNSReader& reader);
    [[nodiscard]] std::string stringValue() const;
};

class DNSQuestion : public DNSDataType {
public:
    std::vector<std::string> names; // the labels
    std::uint16_t queryType = 1;
    std::uint16_t queryClass = 1;

    [[nodiscard]] std::string name() const; // dotted
    void setName(std::string_view dotted);
    void parseData(DNSReader& reader);
    [[nodiscard]] std::string stringValue() const;
};

// Resource data, by record type.
struct DNSIPAddress : DNSDataType { // 1: dotted IPv4
    std::string address;
};
struct DNSNameServer : DNSDataType { // 2
    std::string name;
};
struct DNSAlias : DNSDataType { // 5: CNAME
    std::string name;
};
struct DNSSOAData : DNSDataType { // 6
    std::string primary;
    std::string mailbox;
    std::uint32_t serial = 0, refresh = 0, retry = 0, expire = 0, minimum = 0;
};
struct DNSPtr : DNSDataType { // 12
    std::string name;
};
struct DNSMailExchange : DNSDataType { // 15
    std::uint16_t preference = 0;
    std::string exchange;
};
struct DNSText : DNSDataType { // 16: the character strings
    std::vector<std::string> strings;
};
struct DNSRdata : DNSDataType { // any other type, as received
    std::string bytes;
};
using DNSResourceData = std::variant<DNSIPAddress, DNSNameServer, DNSAlias, DNSSOAData, DNSPtr,
                                     DNSMailExchange, DNSText, DNSRdata>;

class DNSResource : public DNSDataType {
public:
    enum Type : std::uint16_t { A = 1, NS = 2, CNAME = 5, SOA = 6, PTR = 12, MX = 15, TXT = 16 };

    std::string name;
    std::uint16_t resourceType = A;
    std::uint16_t resourceClass = 1;
    std::uint32_t timeToLive = 0;
    std::int64_t calculateTTLFrom = 0; // seconds since the epoch when it was parsed
    DNSResourceData resourceData;

    void parseData(DNSReader& reader);
    // Names are written uncompressed.
    [[nodiscard]] std::string stringValue() const;

private:
    [[nodiscard]] static DNSResourceData parseResourceData(std::uint16_t type, DNSReader& reader,
                                                           std::size_t end);
};

class DNSMessage : public DNSDataType {
public:
    DNSHeader header;
    std::vector<DNSQuestion> questions;
    std::vector<DNSResource> answers;
    std::vector<DNSResource> authorityRecords;
    std::vector<DNSResource> additionalRecords;

    // Parses a whole message. On RCODE 1 (format error) or 5 (refused) only the header is read.
    void parseString(std::string_view bytes);
    // The message as bytes; the counts are those of the lists.
    [[nodiscard]] std::string stringValue() const;

    // For a question of class IN and type A: the address of the first A answer whose name is
    // the question's (ignoring case); for type MX: the address among the additional records of
    // the most preferred exchange of that name that has one. Otherwise "0.0.0.0".
    [[nodiscard]] std::string findIPAnswerToQuestion() const;
    // Whether this message is a usable response to the query: the same ID, QR 1, opcode 0, not
    // truncated, and the query's question echoed (name ignoring case, type, class).
    [[nodiscard]] bool isResponseTo(const DNSMessage& query) const;

private:
    [[nodiscard]] std::optional<std::string>
    addressOf(std::string_view name, const std::vector<DNSResource>& records) const;
    [[nodiscard]] std::string findMailExchangeAddress(const DNSQuestion& question) const;
};

namespace DNSHelperMethods {
// A recursive query with one question of the type and class IN, under a random 16-bit ID. A
// trailing "." is dropped; an empty name is a precondition error.
[[nodiscard]] DNSMessage DNSConstructLookup(std::string_view name, std::uint16_t type);
} // namespace DNSHelperMethods
