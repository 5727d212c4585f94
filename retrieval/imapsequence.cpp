/*
 * Runs the steps of an IMAP conversation. getCommand and processResponse are fixed, and subclasses
 * shape them through Initialize, SendCommand, AcceptResponse, ResponseAvailable and
 * CommandCompleted. An untagged response reaches a subclass only if its word is in responsesWanted
 * and AcceptResponse agrees. A tagged response reaches it only if it carries the tag of the
 * sequence's latest command. Whenever a hook supplies a next command, its tag replaces the
 * remembered one.
 */
#include "retrieval/imapsequence.h"

#include <algorithm>
#include <cctype>

namespace {

bool sameWord(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<IMAPCommand> IMAPSequence::getCommand() {
    // Initialize must run first, because subclasses fill responsesWanted there.
    Initialize();
    auto command = SendCommand();
    // A sequence that sends nothing keeps an empty tag, which the tag check below never matches.
    if (command)
        myTag = command->Tag();
    return command;
}

bool IMAPSequence::processResponse(const IMAPResponsePtr& response,
                                   std::optional<IMAPCommand>& command) {
    bool send = false;
    if (response->Untagged) {
        const auto wanted = std::find_if(
            responsesWanted.begin(), responsesWanted.end(),
            [&](const std::string& word) { return sameWord(word, response->Command); });
        if (wanted == responsesWanted.end() || !AcceptResponse(*response))
            return false;
        myResponses.push_back(response);
        send = ResponseAvailable(response, command);
    } else if (!response->Continuation && !myTag.empty() && response->Tag == myTag) {
        myCommandResponse = response;
        send = CommandCompleted(response, command);
    }
    // A command put in place without the hook answering true is not sent, and the tag stays
    // unchanged.
    if (!send || !command)
        return false;
    myTag = command->Tag();
    return true;
}

bool IMAPSequence::ResponseAvailable(const IMAPResponsePtr&, std::optional<IMAPCommand>&) {
    return false;
}

bool IMAPSequence::CommandCompleted(const IMAPResponsePtr& response, std::optional<IMAPCommand>&) {
    // Any status other than OK counts as failure.
    finish(response->Command != "OK");
    return false;
}

bool IMAPSequence::AcceptResponse(const IMAPResponse&) {
    return true;
}

bool IMAPGreetingSequence::ResponseAvailable(const IMAPResponsePtr& response,
                                             std::optional<IMAPCommand>&) {
    myGreeting = response->Command;
    myText = response->Text;
    // The first accepted greeting finishes the sequence; BYE marks it failed.
    finish(myGreeting == "BYE");
    return false;
}

std::optional<IMAPCommand> IMAPListSequence::SendCommand() {
    IMAPCommand select("SELECT", 0, 0, "", {});
    (void)select.addString("INBOX");
    return select;
}

bool IMAPListSequence::AcceptResponse(const IMAPResponse& response) {
    // Before SELECT completes, only OK carrying UIDVALIDITY and EXISTS are accepted. After it,
    // only FETCH carrying a UID is accepted. A FETCH that arrives during SELECT is ignored.
    if (response.Command == "FETCH")
        return mySelected && response.has("UID");
    if (response.Command == "OK")
        return !mySelected && response.has("UIDVALIDITY");
    return !mySelected; // EXISTS
}

bool IMAPListSequence::ResponseAvailable(const IMAPResponsePtr& response,
                                         std::optional<IMAPCommand>&) {
    if (response->Command == "EXISTS") {
        // A missing number (-1) counts as 0 messages.
        myResult.Count = std::max<std::int64_t>(response->Number, 0);
    } else if (response->Command == "OK") {
        // A UIDVALIDITY that does not parse is stored as 0.
        myResult.UIDValidity = ovIMAPNumber(response->Data("UIDVALIDITY")).value_or(0);
    } else {
        // The four pushes keep MailboxData's lists index-aligned.
        myResult.Numbers.push_back(response->Number);
        myResult.UIDs.push_back(response->Data("UID"));
        myResult.Sizes.push_back(response->Data("RFC822.SIZE"));
        myResult.Flags.push_back(response->Data("FLAGS"));
    }
    return false;
}

bool IMAPListSequence::CommandCompleted(const IMAPResponsePtr& response,
                                        std::optional<IMAPCommand>& next) {
    // Ends the sequence on failure, after the fetch, or when SELECT reported no messages, in which
    // case no fetch is sent.
    if (response->Command != "OK" || mySelected || myResult.Count == 0) {
        finish(response->Command != "OK");
        return false;
    }
    mySelected = true;
    next = IMAPCommand("UID FETCH", 0, 0, "", {"1:*", "(UID FLAGS RFC822.SIZE)"});
    return true;
}

std::optional<IMAPCommand> IMAPMessageSequence::SendCommand() {
    return IMAPCommand("UID FETCH", 0, 0, "", {myUID, "(BODY.PEEK[])"});
}

bool IMAPMessageSequence::AcceptResponse(const IMAPResponse& response) {
    return response.has("BODY[]");
}

bool IMAPMessageSequence::ResponseAvailable(const IMAPResponsePtr& response,
                                            std::optional<IMAPCommand>&) {
    myResult.messageNumber.push_back(response->Number);
    myResult.UIDs.push_back(response->Data("UID"));
    // The body is moved out and its key erased, so the stored response in myResponses does not
    // keep a second copy of the message.
    myResult.messageSource.push_back(std::move(response->data["BODY[]"]));
    response->data.erase("BODY[]");
    return false;
}

// Example: {1, 2, 3, 7, 9, 10} gives "1:3,7,9:10"; an empty set gives "".
std::string ovIMAPUidSet(const std::set<std::int64_t>& uids) {
    std::string text;
    for (auto at = uids.begin(); at != uids.end();) {
        const std::int64_t first = *at;
        std::int64_t last = first;
        while (++at != uids.end() && *at == last + 1)
            last = *at;
        text += (text.empty() ? "" : ",") + std::to_string(first);
        if (last != first)
            text += ":" + std::to_string(last);
    }
    return text;
}
