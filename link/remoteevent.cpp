/*
 * Converts dictionaries and events to and from the link's encoded pairs, with LinkWire doing the
 * byte work. An event's name leaves as the pair under LinkWire::kNameKey and is taken out again on
 * arrival, so it never shows among the named parameters.
 */
#include "link/remoteevent.h"

#include "link/wireformat.h"

std::string RAMDictionary::data() const {
    std::string out;
    out.reserve(LinkWire::kEncoderReserve);
    LinkWire::appendPairs(out, *this);
    return out;
}

void RAMDictionary::setData(std::string_view data) {
    // Cleared first, so a decode that throws leaves the dictionary empty.
    clear();
    OVDictionary pairs = LinkWire::decodePairs(data);
    for (const auto& [key, value] : pairs)
        setValue(key, value);
}

std::string OVRemoteEvent::data() const {
    // The name pair goes in first, so a parameter under the same key would replace it.
    OVDictionary named;
    named.setValue(LinkWire::kNameKey, name());
    for (const auto& [key, value] : namedParameters())
        named.setValue(key, value);
    std::string out;
    out.reserve(LinkWire::kEncoderReserve);
    LinkWire::appendPairs(out, named);
    return out;
}

void OVRemoteEvent::setData(std::string_view data) {
    takeNameFrom(LinkWire::decodePairs(data));
}

void OVRemoteEvent::setDictionary(const OVDictionary& pairs) {
    namedParameters() = pairs;
}

void OVRemoteEvent::takeNameFrom(OVDictionary pairs) {
    if (pairs.hasKey(LinkWire::kNameKey)) {
        setName(pairs.value(LinkWire::kNameKey).toString());
        pairs.remove(LinkWire::kNameKey);
    }
    namedParameters() = std::move(pairs);
}
