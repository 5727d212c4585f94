// Link layer: an event as it crosses the local link. Its named parameters are a dictionary
// with an encoded form; the event's name travels as one more pair, which the receiver takes
// out again. Positional parameters do not travel.
#pragma once

#include "core/events.h"

#include <memory>
#include <string>
#include <string_view>

class RAMDictionary : public OVDictionary {
public:
    RAMDictionary() = default;
    explicit RAMDictionary(std::string_view data) { setData(data); }

    // Every pair that can travel, encoded.
    [[nodiscard]] std::string data() const;
    // Replaces the pairs by those decoded from the bytes; a LinkWire::ProtocolError when they
    // do not decode, leaving the dictionary empty.
    void setData(std::string_view data);
};

class OVRemoteEvent : public OVEvent {
public:
    OVRemoteEvent() = default;
    explicit OVRemoteEvent(std::string name) : OVEvent(std::move(name)) {}

    // The encoded pairs, the name among them. The event itself is left as it was.
    [[nodiscard]] std::string data() const;
    // Replaces the named parameters by the decoded pairs; a name pair becomes the name.
    void setData(std::string_view data);
    // Replaces the named parameters by a copy of every pair of the dictionary.
    void setDictionary(const OVDictionary& pairs);
    // Takes the name pair out of the pairs, if there is one, as the event's name.
    void takeNameFrom(OVDictionary pairs);
};
using OVRemoteEventPtr = std::shared_ptr<OVRemoteEvent>;
