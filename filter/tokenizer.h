// Filter layer: the token stream of one message, as the Bayesian classifier reads it.
//
// Tokens are the keys of the classifier's token table, so their exact spelling (prefixes,
// blanks, lower case, decimal numbers) is stored data: a token spelled differently is a different
// token, and a corpus trained with one spelling does not recognise another. Change nothing about
// how a token is spelled or in which order tokens come out without retraining every corpus.
//
// The stream has three phases, always in this order:
//   subject      words and punctuation runs of the subject, behind "subject: ";
//   body         HTML features, link parts, then the body's words in text order;
//   attachments  the attachments' names, behind "attachment: ".
// Within a phase, tokens made in advance wait on a stack (the last one made comes out first).
// The body's words are found one at a time as the stream is pulled, so a consumer that stops
// early never splits the rest of a long body.
#pragma once

#include "core/regex.h"
#include "model/messagetext.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class EmailTokenizer {
public:
    // Nothing is read from the message until the first call of token().
    explicit EmailTokenizer(std::shared_ptr<const MessageText> message);

    // The next token, or the empty string at the end; every call after the end returns the empty
    // string again. One tokenizer serves one message once; there is no rewind.
    [[nodiscard]] std::string token();

private:
    enum class Phase { NotStarted, Subject, Body, Attachments };

    void setupSubject();
    void setupBody();
    void setupAttachments();
    [[nodiscard]] std::string nextMatch();
    void tokenizeWord(std::string_view word);
    void tokenizeUrls();
    void tokenizeTags(std::string_view html);
    [[nodiscard]] std::string stripHTMLTags(std::string_view html);
    void push(std::string token) { myReadyTokens.push_back(std::move(token)); }
    void pushCount(std::string_view prefix, std::size_t count);
    [[nodiscard]] std::string pop();

    std::shared_ptr<const MessageText> myMessage;
    Phase myPhase = Phase::NotStarted;
    std::string myPrefix;                   // put before every token that tokenizeWord makes
    std::vector<std::string> myReadyTokens; // a stack: the last one pushed comes out first
    std::string myWords;                    // the body text still being split into words
    std::size_t myWordOffset = 0;           // where the next word search starts in myWords
    OVRegexMatch myMatch;                   // reused by every word search of this message
};
