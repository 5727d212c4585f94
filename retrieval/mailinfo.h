// Retrieval layer: what a mail-server session knows and asks. OVMailMessage is one message on the
// server (a future whose value is its source once fetched); OVMailTransaction is one request (a
// future for its answer); OVMailServerRemoteInfo is the session's picture of the mailbox.
// The picture is built by the protocol and handed to the session with the log-on's answer; after
// that only the session thread changes its flags, while the protocol only looks messages up.
#pragma once

#include "core/future.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class OVMailMessage : public OVFuture {
public:
    OVMailMessage(int index, double size, std::string uid)
        : index(index), size(size), uid(std::move(uid)) {}

    // Waits for the fetch; the message's source as it was on the server.
    [[nodiscard]] std::string messageSource() const { return Value().toString(); }

    const int index;
    const double size;
    const std::string uid;
    bool isNew = true;
    bool deleted = false;
    int transactionIndex = 0; // 1-based place among this session's new messages
    bool downloaded = false;
    bool markedForDeletion = false;
};
using OVMailMessagePtr = std::shared_ptr<OVMailMessage>;

class OVMailTransaction : public OVFuture {
public:
    enum class Command { Logon, Quit, Noop, Delete };
    explicit OVMailTransaction(Command command) : command(command) {}
    const Command command;
};
using OVMailTransactionPtr = std::shared_ptr<OVMailTransaction>;

class OVMailServerInfo : public OVObject {
public:
    void add(const OVMailMessagePtr& message);
    [[nodiscard]] OVMailMessagePtr MailMessage(int index) const;
    [[nodiscard]] OVMailMessagePtr MailMessage(const std::string& uid) const;
    [[nodiscard]] std::size_t count() const { return recordsByIndex.size(); }

protected:
    std::map<int, OVMailMessagePtr> recordsByIndex; // in message-number order
    std::map<std::string, OVMailMessagePtr> recordsByUID;
};

class OVMailServerRemoteInfo : public OVMailServerInfo {
public:
    void markAsOld(const std::vector<std::string>& uids);
    void markAsDeleted(const std::string& uid);
    void markAsDownloaded(const OVMailMessage& message);
    // The log-off committed the deletions, except those of the UIDs that the protocol named
    // with deletionsNotCommitted (before it answered the log-off).
    void ProcessDeletions();
    void deletionsNotCommitted(const std::vector<std::string>& uids);

    [[nodiscard]] std::vector<OVMailMessagePtr> newMessages() const;
    [[nodiscard]] std::size_t numberOfNewMessages() const;
    [[nodiscard]] double sizeOfAllNewMail() const;

    [[nodiscard]] std::vector<std::string> UIDsNew() const;
    [[nodiscard]] std::vector<std::string> UIDsDeleted() const;
    [[nodiscard]] std::vector<std::string> UIDsNewDeleted() const;
    [[nodiscard]] std::vector<std::string> UIDsPossiblyNotDeleted() const;
    [[nodiscard]] std::vector<std::string> UIDsAll() const;

    // IMAP: the mailbox's UIDVALIDITY at log-on (0 when the server named none, and for POP3).
    std::int64_t UIDValidity = 0;

private:
    template <typename Keep> [[nodiscard]] std::vector<std::string> uidsWhere(Keep keep) const;

    std::vector<std::string> previouslyDeletedUIDs;
    std::vector<std::string> myNotCommitted;
};
using OVMailServerRemoteInfoPtr = std::shared_ptr<OVMailServerRemoteInfo>;
