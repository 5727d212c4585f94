/*
 * Serves a wrapped message's parts to the rules and reads each part from it only on the first
 * request. Every accessor hands its own optional slot and a reader to remembered, which fills the
 * slot once. An empty answer is kept too, since the slot then holds a value and is not read again.
 */
#include "filter/rulesmessage.h"

#include "core/asciicase.h"

std::string RuleMessageCache::Subject() const {
    return remembered(mySubject, [](const MessageText& m) { return m.Subject(); });
}

std::string RuleMessageCache::BodyFilteredText() const {
    return remembered(myBodyFilteredText,
                      [](const MessageText& m) { return m.BodyFilteredText(); });
}

std::string RuleMessageCache::BodyHTML() const {
    return remembered(myBodyHTML, [](const MessageText& m) { return m.BodyHTML(); });
}

std::vector<std::string> RuleMessageCache::URLs() const {
    return remembered(myURLs, [](const MessageText& m) { return m.URLs(); });
}

std::vector<std::string> RuleMessageCache::Attachments() const {
    return remembered(myAttachments, [](const MessageText& m) { return m.Attachments(); });
}

std::string RuleMessageCache::Headers() const {
    return remembered(myHeaders, [](const MessageText& m) { return m.Headers(); });
}

std::string RuleMessageCache::Body() const {
    return remembered(myBody, [](const MessageText& m) { return m.Body(); });
}

std::string RuleMessageCache::From() const {
    return remembered(myFrom, [](const MessageText& m) { return m.From(); });
}

std::string RuleMessageCache::To() const {
    return remembered(myTo, [](const MessageText& m) { return m.To(); });
}

std::string RuleMessageCache::getHeaderField(std::string_view name) const {
    // Keys are lower-cased so that "CC" and "cc" share one entry, while the wrapped message still
    // gets the name as the caller wrote it.
    std::string key = OVAsciiCase::lowered(name);
    const auto found = myFields.find(key);
    if (found != myFields.end())
        return found->second;
    // emplace returns the new entry, so the value read from the message is returned from its place
    // in the map.
    return myFields.emplace(std::move(key), myMessage->getHeaderField(name)).first->second;
}
