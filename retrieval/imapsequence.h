// Retrieval layer: IMAP sequences, the little state machines of a conversation, apart from any
// socket. A sequence sends one or more commands and collects the untagged responses it wants;
// the tagged response to its command ends it (or leads to its next command). The client hands
// every response to its active sequences, from the last begun to the first.
#pragma once

#include "retrieval/imapcommand.h"
#include "retrieval/imapresponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using IMAPResponsePtr = std::shared_ptr<IMAPResponse>;

class IMAPSequence {
public:
    explicit IMAPSequence(std::string name) : myName(std::move(name)) {}
    virtual ~IMAPSequence() = default;
    IMAPSequence(const IMAPSequence&) = delete;
    IMAPSequence& operator=(const IMAPSequence&) = delete;

    // Initializes the sequence and answers its first command (none for one that only listens).
    [[nodiscard]] std::optional<IMAPCommand> getCommand();
    // Whether the response leads to a command, which is then in command.
    [[nodiscard]] bool processResponse(const IMAPResponsePtr& response,
                                       std::optional<IMAPCommand>& command);

    [[nodiscard]] const std::string& name() const { return myName; }
    [[nodiscard]] const std::string& tag() const { return myTag; }
    [[nodiscard]] bool Complete() const { return myComplete; }
    [[nodiscard]] bool Failed() const { return myFailed; }
    // The tagged response that ended the last command.
    [[nodiscard]] const IMAPResponsePtr& commandResponse() const { return myCommandResponse; }
    [[nodiscard]] const std::vector<IMAPResponsePtr>& responses() const { return myResponses; }

protected:
    virtual void Initialize() {}
    virtual bool ResponseAvailable(const IMAPResponsePtr& response,
                                   std::optional<IMAPCommand>& next);
    // By default the sequence is complete, and failed on NO or BAD.
    virtual bool CommandCompleted(const IMAPResponsePtr& response,
                                  std::optional<IMAPCommand>& next);
    virtual std::optional<IMAPCommand> SendCommand() = 0;
    virtual bool AcceptResponse(const IMAPResponse& response);

    void finish(bool failed) {
        myComplete = true;
        myFailed = failed;
    }

    std::vector<std::string> responsesWanted;

private:
    std::string myName;
    std::string myTag;
    bool myComplete = false;
    bool myFailed = false;
    IMAPResponsePtr myCommandResponse;
    std::vector<IMAPResponsePtr> myResponses;
};

// The server's greeting: untagged OK, PREAUTH or BYE. Sends nothing.
class IMAPGreetingSequence : public IMAPSequence {
public:
    IMAPGreetingSequence() : IMAPSequence("GREETING") {}
    // "OK", "PREAUTH" or "BYE" once complete.
    [[nodiscard]] const std::string& greeting() const { return myGreeting; }
    [[nodiscard]] const std::string& text() const { return myText; }

protected:
    void Initialize() override { responsesWanted = {"OK", "PREAUTH", "BYE"}; }
    bool ResponseAvailable(const IMAPResponsePtr& response,
                           std::optional<IMAPCommand>& next) override;
    std::optional<IMAPCommand> SendCommand() override { return std::nullopt; }

private:
    std::string myGreeting;
    std::string myText;
};

// One command and the untagged responses of the words wanted.
class IMAPCommandSequence : public IMAPSequence {
public:
    IMAPCommandSequence(std::string name, IMAPCommand command, std::vector<std::string> wanted = {})
        : IMAPSequence(std::move(name)), myCommand(std::move(command)),
          myWanted(std::move(wanted)) {}
    [[nodiscard]] const IMAPCommand& command() const { return myCommand; }

protected:
    void Initialize() override { responsesWanted = myWanted; }
    std::optional<IMAPCommand> SendCommand() override { return myCommand; }

private:
    IMAPCommand myCommand;
    std::vector<std::string> myWanted;
};

// What SELECT INBOX and UID FETCH 1:* (UID FLAGS RFC822.SIZE) tell of the mailbox. Entry i of
// each list belongs to the i-th message reported.
struct MailboxData {
    std::int64_t Count = 0;
    std::int64_t UIDValidity = 0; // 0 when the server named none
    std::vector<std::int64_t> Numbers;
    std::vector<std::string> Sizes; // as the server wrote them
    std::vector<std::string> Flags;
    std::vector<std::string> UIDs;
};

// "LIST": selects INBOX and, when it holds messages, fetches every message's UID, flags and size.
class IMAPListSequence : public IMAPSequence {
public:
    IMAPListSequence() : IMAPSequence("LIST") {}
    [[nodiscard]] const MailboxData& result() const { return myResult; }

protected:
    void Initialize() override { responsesWanted = {"FETCH", "EXISTS", "OK"}; }
    bool ResponseAvailable(const IMAPResponsePtr& response,
                           std::optional<IMAPCommand>& next) override;
    bool CommandCompleted(const IMAPResponsePtr& response,
                          std::optional<IMAPCommand>& next) override;
    std::optional<IMAPCommand> SendCommand() override;
    bool AcceptResponse(const IMAPResponse& response) override;

private:
    MailboxData myResult;
    bool mySelected = false;
};

// One fetched message as the server named it.
struct MessageData {
    std::vector<std::int64_t> messageNumber;
    std::vector<std::string> UIDs;
    std::vector<std::string> messageSource;
};

// "MESSAGE": UID FETCH of one message's exact bytes (BODY.PEEK[], which leaves \Seen alone).
class IMAPMessageSequence : public IMAPSequence {
public:
    explicit IMAPMessageSequence(std::string uid)
        : IMAPSequence("MESSAGE"), myUID(std::move(uid)) {}
    [[nodiscard]] const std::string& uid() const { return myUID; }
    [[nodiscard]] MessageData& result() { return myResult; }

protected:
    void Initialize() override { responsesWanted = {"FETCH"}; }
    bool ResponseAvailable(const IMAPResponsePtr& response,
                           std::optional<IMAPCommand>& next) override;
    std::optional<IMAPCommand> SendCommand() override;
    bool AcceptResponse(const IMAPResponse& response) override;

private:
    std::string myUID;
    MessageData myResult;
};

// A set of UIDs for a command: runs of consecutive numbers as ranges ("1:3,7").
[[nodiscard]] std::string ovIMAPUidSet(const std::set<std::int64_t>& uids);
