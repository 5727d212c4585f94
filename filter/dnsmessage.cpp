/*
 * Encodes and decodes DNS wire-format messages and answers simple lookups from them. DNSReader
 * walks a byte block with a bounds-checked cursor. The header, questions and resource records each
 * parse themselves from one shared reader in message order, following name compression pointers,
 * and serialize themselves back without compression. Malformed bytes raise AssertionException and
 * bad arguments raise PreconditionException; each error carries the operation name and a number
 * that identifies the failed check. DNSMessage then picks an A or MX answer for its first question
 * and matches a response to its query by ID and question.
 */
#include "filter/dnsmessage.h"

#include "core/asciicase.h"
#include "core/exceptions.h"

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>

namespace {

constexpr std::string_view kNoAddress = "0.0.0.0";

// The number tells the checks of one operation apart, so a caught error shows which bound failed.
template <typename Error = AssertionException>
void check(bool condition, std::string_view operation, int number) {
    if (condition)
        return;
    Error error{std::string(operation)};
    error.addNamedParameter("number", number);
    throw error;
}

// Big-endian: 0x1234 appends 0x12 then 0x34.
void appendU16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

void appendU32(std::string& out, std::uint32_t value) {
    appendU16(out, static_cast<std::uint16_t>(value >> 16));
    appendU16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

std::string joinLabels(const std::vector<std::string>& labels) {
    std::string dotted;
    for (const std::string& label : labels) {
        if (!dotted.empty())
            dotted += '.';
        dotted += label;
    }
    return dotted;
}

// "mail.example.com" gives three labels; empty text gives none, and a trailing or doubled dot
// yields an empty label, which nameBytes rejects.
std::vector<std::string> splitLabels(std::string_view dotted) {
    std::vector<std::string> labels;
    if (dotted.empty())
        return labels;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dotted.find('.', start);
        labels.emplace_back(dotted.substr(start, dot - start));
        if (dot == std::string_view::npos)
            return labels;
        start = dot + 1;
    }
}

// The labels of the name at position; position moves past the name as written there.
std::vector<std::string> readLabels(std::string_view block, std::size_t& position,
                                    std::string_view operation) {
    std::vector<std::string> labels;
    std::size_t cursor = position;
    // Counts the wire length of the labels, pointer bytes excluded, starting at 1 for the
    // terminating zero byte.
    std::size_t octets = 1; // the closing zero byte
    int pointers = 0;
    // Set at the first pointer only: the name ends in the block right after those two bytes,
    // however many pointers follow.
    std::optional<std::size_t> resume; // past the first pointer
    for (;;) {
        check(cursor < block.size(), operation, 10);
        const auto length = static_cast<std::uint8_t>(block[cursor]);
        if (length == 0) {
            ++cursor;
            break;
        }
        // A length byte with both top bits set starts a two-byte pointer whose low 14 bits are an
        // offset into the block; 0xC0 0x0C points to offset 12.
        if ((length & 0xC0) == 0xC0) {
            check(cursor + 1 < block.size(), operation, 11);
            const std::size_t target =
                (std::size_t{length & 0x3Fu} << 8) | static_cast<std::uint8_t>(block[cursor + 1]);
            // A pointer must point strictly backwards, so following pointers cannot loop, and
            // their number is bounded as well.
            check(target < cursor, operation, 12);
            check(++pointers <= DNSDataType::kMaximumPointers, operation, 13);
            if (!resume)
                resume = cursor + 2;
            cursor = target;
            continue;
        }
        check(length <= DNSDataType::kMaximumLabel, operation, 14);
        check(cursor + 1 + length <= block.size(), operation, 15);
        octets += 1 + std::size_t{length};
        check(octets <= DNSDataType::kMaximumName, operation, 16);
        labels.emplace_back(block.substr(cursor + 1, length));
        cursor += 1 + std::size_t{length};
    }
    // Without any pointer the position ends just past the zero byte.
    position = resume.value_or(cursor);
    return labels;
}

std::string dottedAddress(std::string_view bytes) {
    std::string address;
    for (const char byte : bytes) {
        if (!address.empty())
            address += '.';
        address += std::to_string(static_cast<std::uint8_t>(byte));
    }
    return address;
}

std::string addressBytes(std::string_view dotted) {
    std::string bytes;
    for (const std::string& part : splitLabels(dotted)) {
        int value = -1;
        // A part that stoi cannot read keeps -1 and so fails the range check below.
        try {
            value = std::stoi(part);
        } catch (const std::exception&) {
        }
        check(part.size() <= 3 && value >= 0 && value <= 255, "DNSIPAddress::stringValue", 1);
        bytes.push_back(static_cast<char>(value));
    }
    // Checked after the parts, so "1.2.3.4.5" passes each part and fails here on the count.
    check(bytes.size() == 4, "DNSIPAddress::stringValue", 2);
    return bytes;
}

} // namespace

// Reads the digits most significant first: "101" gives 5, and an empty string gives 0.
std::uint32_t DNSDataType::binaryConvert(std::string_view bits) {
    check<PreconditionException>(bits.size() <= 32, "DNSDataType::binaryConvert", 1);
    std::uint32_t value = 0;
    for (const char bit : bits) {
        check<PreconditionException>(bit == '0' || bit == '1', "DNSDataType::binaryConvert", 2);
        value = (value << 1) | static_cast<std::uint32_t>(bit - '0');
    }
    return value;
}

// Builds the binary digits of value, then pads with zeros on the left or keeps only the low width
// digits: 5 at width 4 gives "0101", 18 at width 4 gives "0010", and 0 gives all zeros.
std::string DNSDataType::paddedBin(std::uint32_t value, std::size_t width) {
    std::string bits;
    for (; value != 0; value >>= 1)
        bits.insert(bits.begin(), static_cast<char>('0' + (value & 1)));
    if (bits.size() > width)
        return bits.substr(bits.size() - width);
    return std::string(width - bits.size(), '0') + bits;
}

std::string DNSDataType::nameRecurse(std::string_view block, std::size_t& position) {
    return joinLabels(readLabels(block, position, "DNSDataType::nameRecurse"));
}

// Each label is written as its length byte then its text, ending with a zero byte: "ab.c" gives 2
// a b 1 c 0, and an empty name gives the lone zero byte.
std::string DNSDataType::nameBytes(std::string_view name) {
    std::string bytes;
    for (const std::string& label : splitLabels(name)) {
        check<PreconditionException>(!label.empty() && label.size() <= kMaximumLabel,
                                     "DNSDataType::nameBytes", 1);
        bytes.push_back(static_cast<char>(label.size()));
        bytes += label;
    }
    bytes.push_back('\0');
    check<PreconditionException>(bytes.size() <= kMaximumName, "DNSDataType::nameBytes", 2);
    return bytes;
}

void DNSReader::need(std::size_t count) const {
    // Checking count <= size first and then position <= size - count keeps the sum position +
    // count from wrapping around.
    check(count <= myBlock.size() && myPosition <= myBlock.size() - count, myOperation, 20);
}

std::uint8_t DNSReader::u8() {
    need(1);
    return static_cast<std::uint8_t>(myBlock[myPosition++]);
}

std::uint16_t DNSReader::u16() {
    // The high byte is read in its own statement because the evaluation order of two operands in
    // one expression is unspecified.
    const std::uint16_t high = u8();
    return static_cast<std::uint16_t>((high << 8) | u8());
}

std::uint32_t DNSReader::u32() {
    const std::uint32_t high = u16();
    return (high << 16) | u16();
}

std::string_view DNSReader::bytes(std::size_t count) {
    need(count);
    const std::string_view part = myBlock.substr(myPosition, count);
    myPosition += count;
    return part;
}

std::string DNSReader::name() {
    return joinLabels(readLabels(myBlock, myPosition, myOperation));
}

// The flags are read and written as their 16 binary digits: QR, opcode (4), AA, TC, RD, RA,
// three zero bits, RCODE (4).
void DNSHeader::parseData(DNSReader& reader) {
    ID = reader.u16();
    // A flags word of 0x8180 gives "1000000110000000": a response with RD and RA set, and opcode
    // and response code 0.
    const std::string bits = paddedBin(reader.u16(), 16);
    query = bits[0] == '0';
    opcode = static_cast<std::uint8_t>(binaryConvert(bits.substr(1, 4)));
    authoritativeAnswer = bits[5] == '1';
    truncated = bits[6] == '1';
    recursionDesired = bits[7] == '1';
    recursionAvailable = bits[8] == '1';
    responseCode = static_cast<std::uint8_t>(binaryConvert(bits.substr(12, 4)));
    questionCount = reader.u16();
    answerCount = reader.u16();
    authorityCount = reader.u16();
    additionalCount = reader.u16();
}

std::string DNSHeader::stringValue() const {
    const auto bit = [](bool set) { return set ? "1" : "0"; };
    // QR is written as !query, and paddedBin cuts opcode and response code to their low four bits;
    // a query asking for recursion gives 0x0100.
    const std::string bits = std::string(bit(!query)) + paddedBin(opcode, 4) +
                             bit(authoritativeAnswer) + bit(truncated) + bit(recursionDesired) +
                             bit(recursionAvailable) + "000" + paddedBin(responseCode, 4);
    std::string out;
    appendU16(out, ID);
    appendU16(out, static_cast<std::uint16_t>(binaryConvert(bits)));
    for (const std::uint16_t count : {questionCount, answerCount, authorityCount, additionalCount})
        appendU16(out, count);
    return out;
}

std::string DNSQuestion::name() const {
    return joinLabels(names);
}

void DNSQuestion::setName(std::string_view dotted) {
    names = splitLabels(dotted);
}

void DNSQuestion::parseData(DNSReader& reader) {
    std::size_t position = reader.position();
    // Reads the labels on a copy of the position, then consumes that many bytes, so the reader
    // moves past the name with its bounds checked while the labels stay a list rather than joined
    // text.
    names = readLabels(reader.block(), position, "DNSQuestion::parseData");
    (void)reader.bytes(position - reader.position());
    queryType = reader.u16();
    queryClass = reader.u16();
}

std::string DNSQuestion::stringValue() const {
    std::string out = nameBytes(name());
    appendU16(out, queryType);
    appendU16(out, queryClass);
    return out;
}

void DNSResource::parseData(DNSReader& reader) {
    name = reader.name();
    resourceType = reader.u16();
    resourceClass = reader.u16();
    timeToLive = reader.u32();
    const std::uint16_t length = reader.u16();
    const std::size_t start = reader.position();
    (void)reader.bytes(length);
    calculateTTLFrom = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    // The data is read within its own length; names in it may still point back anywhere.
    DNSReader data(reader.block().substr(0, start + length), "DNSResource::parseData", start);
    resourceData = parseResourceData(resourceType, data, start + length);
}

DNSResourceData DNSResource::parseResourceData(std::uint16_t type, DNSReader& reader,
                                               std::size_t end) {
    // The sub-reader cannot pass end, where its block ends, so this never wraps below zero.
    const auto remaining = [&] { return end - reader.position(); };
    switch (type) {
    case A:
        check(remaining() == 4, "DNSResource::parseData", 1);
        return DNSIPAddress{{}, dottedAddress(reader.bytes(4))};
    case NS:
        return DNSNameServer{{}, reader.name()};
    case CNAME:
        return DNSAlias{{}, reader.name()};
    case PTR:
        return DNSPtr{{}, reader.name()};
    case SOA: {
        DNSSOAData soa;
        soa.primary = reader.name();
        soa.mailbox = reader.name();
        for (std::uint32_t* field :
             {&soa.serial, &soa.refresh, &soa.retry, &soa.expire, &soa.minimum})
            *field = reader.u32();
        return soa;
    }
    case MX: {
        DNSMailExchange exchange;
        exchange.preference = reader.u16();
        exchange.exchange = reader.name();
        return exchange;
    }
    case TXT: {
        // Each string is a length byte followed by that many bytes, read until the data is used
        // up; a length running past the data raises.
        DNSText text;
        while (remaining() > 0)
            text.strings.emplace_back(reader.bytes(reader.u8()));
        return text;
    }
    default:
        // Types not handled above keep their data as raw bytes, which stringValue writes back
        // unchanged.
        return DNSRdata{{}, std::string(reader.bytes(remaining()))};
    }
}

std::string DNSResource::stringValue() const {
    std::string data = std::visit(
        [](const auto& typed) -> std::string {
            using T = std::decay_t<decltype(typed)>;
            if constexpr (std::is_same_v<T, DNSIPAddress>) {
                return addressBytes(typed.address);
            } else if constexpr (std::is_same_v<T, DNSSOAData>) {
                std::string out = nameBytes(typed.primary) + nameBytes(typed.mailbox);
                for (const std::uint32_t field :
                     {typed.serial, typed.refresh, typed.retry, typed.expire, typed.minimum})
                    appendU32(out, field);
                return out;
            } else if constexpr (std::is_same_v<T, DNSMailExchange>) {
                std::string out;
                appendU16(out, typed.preference);
                return out + nameBytes(typed.exchange);
            } else if constexpr (std::is_same_v<T, DNSText>) {
                std::string out;
                for (const std::string& text : typed.strings) {
                    check<PreconditionException>(text.size() <= 255, "DNSText::stringValue", 1);
                    out.push_back(static_cast<char>(text.size()));
                    out += text;
                }
                return out;
            } else if constexpr (std::is_same_v<T, DNSRdata>) {
                return typed.bytes;
            } else {
                return nameBytes(typed.name);
            }
        },
        resourceData);
    // The data length must fit the 16-bit length field written below.
    check<PreconditionException>(data.size() <= 0xFFFF, "DNSResource::stringValue", 1);
    std::string out = nameBytes(name);
    appendU16(out, resourceType);
    appendU16(out, resourceClass);
    appendU32(out, timeToLive);
    appendU16(out, static_cast<std::uint16_t>(data.size()));
    return out + data;
}

void DNSMessage::parseString(std::string_view bytes) {
    constexpr std::string_view operation = "DNSMessage::parseString";
    check<PreconditionException>(!bytes.empty(), operation, 1);
    check(bytes.size() >= kHeaderLength, operation, 2);
    check(bytes.size() <= kMaximumMessage, operation, 3);
    *this = DNSMessage();
    DNSReader reader(bytes, operation);
    header.parseData(reader);
    // With response code 1 or 5 only the header is read, and every section stays empty whatever
    // counts the header gives.
    if (header.responseCode == 1 || header.responseCode == 5)
        return;
    // Sections are read in wire order, each with as many entries as the header counts; a count
    // larger than the data raises once the reader runs out.
    for (int i = 0; i < header.questionCount; ++i)
        questions.emplace_back().parseData(reader);
    for (auto [list, count] : {std::pair{&answers, header.answerCount},
                               std::pair{&authorityRecords, header.authorityCount},
                               std::pair{&additionalRecords, header.additionalCount}}) {
        for (int i = 0; i < count; ++i)
            list->emplace_back().parseData(reader);
    }
}

std::string DNSMessage::stringValue() const {
    // The counts written are the list sizes, not those in header, so the output always matches its
    // sections; more than 65535 entries raise.
    DNSHeader counted = header;
    const auto count = [](std::size_t size) {
        check<PreconditionException>(size <= 0xFFFF, "DNSMessage::stringValue", 1);
        return static_cast<std::uint16_t>(size);
    };
    counted.questionCount = count(questions.size());
    counted.answerCount = count(answers.size());
    counted.authorityCount = count(authorityRecords.size());
    counted.additionalCount = count(additionalRecords.size());
    std::string out = counted.stringValue();
    for (const DNSQuestion& question : questions)
        out += question.stringValue();
    for (const auto* list : {&answers, &authorityRecords, &additionalRecords}) {
        for (const DNSResource& record : *list)
            out += record.stringValue();
    }
    return out;
}

std::optional<std::string> DNSMessage::addressOf(std::string_view name,
                                                 const std::vector<DNSResource>& records) const {
    // Answers the first A record whose name equals the given name, ignoring ASCII case.
    for (const DNSResource& record : records) {
        const auto* address = std::get_if<DNSIPAddress>(&record.resourceData);
        if (address && record.resourceType == DNSResource::A &&
            OVAsciiCase::equal(record.name, name))
            return address->address;
    }
    return std::nullopt;
}

std::string DNSMessage::findMailExchangeAddress(const DNSQuestion& question) const {
    std::vector<const DNSMailExchange*> exchanges;
    for (const DNSResource& record : answers) {
        const auto* exchange = std::get_if<DNSMailExchange>(&record.resourceData);
        if (exchange && OVAsciiCase::equal(record.name, question.name()))
            exchanges.push_back(exchange);
    }
    std::stable_sort(exchanges.begin(), exchanges.end(),
                     [](const auto* a, const auto* b) { return a->preference < b->preference; });
    for (const DNSMailExchange* exchange : exchanges) {
        if (auto address = addressOf(exchange->exchange, additionalRecords))
            return *address;
    }
    return std::string(kNoAddress);
}

std::string DNSMessage::findIPAnswerToQuestion() const {
    if (questions.empty() || questions.front().queryClass != 1)
        return std::string(kNoAddress);
    const DNSQuestion& question = questions.front();
    if (question.queryType == DNSResource::A)
        return addressOf(question.name(), answers).value_or(std::string(kNoAddress));
    if (question.queryType == DNSResource::MX)
        return findMailExchangeAddress(question);
    return std::string(kNoAddress);
}

bool DNSMessage::isResponseTo(const DNSMessage& query) const {
    // A response matches only when it is not a query, carries the query's ID, has opcode 0 and no
    // truncation, and echoes the first question's name (ignoring ASCII case), type and class.
    if (header.query || header.ID != query.header.ID || header.opcode != 0 || header.truncated)
        return false;
    if (questions.empty() || query.questions.empty())
        return false;
    const DNSQuestion& asked = query.questions.front();
    const DNSQuestion& echoed = questions.front();
    return OVAsciiCase::equal(echoed.name(), asked.name()) && echoed.queryType == asked.queryType &&
           echoed.queryClass == asked.queryClass;
}

DNSMessage DNSHelperMethods::DNSConstructLookup(std::string_view name, std::uint16_t type) {
    constexpr std::string_view operation = "DNSHelperMethods::DNSConstructLookup";
    check<PreconditionException>(!name.empty(), operation, 1);
    // One trailing dot is dropped, so "example.com." and "example.com" ask the same; a lone "."
    // then fails as empty.
    if (name.back() == '.')
        name.remove_suffix(1);
    check<PreconditionException>(!name.empty(), operation, 2);
    DNSMessage message;
    // A random 16-bit ID from the system generator, which isResponseTo later compares against the
    // response.
    message.header.ID = static_cast<std::uint16_t>(QRandomGenerator::system()->generate() & 0xFFFF);
    message.header.query = true;
    message.header.recursionDesired = true;
    message.header.questionCount = 1;
    DNSQuestion& question = message.questions.emplace_back();
    question.setName(name);
    question.queryType = type;
    question.queryClass = 1;
    return message;
}
