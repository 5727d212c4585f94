#include "core/textiterator.h"

OVTextIterator::OVTextIterator(std::string text)
    : myRegex(std::make_unique<const OVRegex>(kDefaultPattern)), myText(std::move(text)) {}

bool OVTextIterator::IsEmpty() {
    myHasMatch = myRegex->search(myText, myCurrentLocation, myCurrentMatch);
    if (!myHasMatch)
        return true;
    // An empty match moves on by one byte, so that a pattern able to match nothing cannot
    // hold the iteration in place for ever.
    const bool empty = myCurrentMatch.end() == myCurrentMatch.start();
    myNextLocation = myCurrentMatch.end() + (empty ? 1 : 0);
    return false;
}

void OVTextIterator::MoveNext() {
    myCurrentLocation = myNextLocation;
}

OVVariant OVTextIterator::Value() const {
    if (!myHasMatch)
        return {};
    const int group = myCurrentMatch.groupCount() > 1 ? 1 : 0;
    return Prefix + std::string(myCurrentMatch.group(group)) + Suffix;
}

void OVTextIterator::setPattern(std::string_view pattern) {
    myRegex = std::make_unique<const OVRegex>(pattern, myRegex->options());
    myHasMatch = false;
}

void OVTextIterator::setOptions(std::uint32_t options) {
    myRegex = std::make_unique<const OVRegex>(myRegex->pattern(), options);
    myHasMatch = false;
}
