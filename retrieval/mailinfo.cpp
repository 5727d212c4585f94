/*
 * Keeps the session's picture of the messages on a server, indexed by message number and by UID,
 * and the flags that drive a retrieval. add registers each message in both maps. The marking
 * methods change a message's flags, and when a UID is not on the server they note it as previously
 * deleted. ProcessDeletions turns marked messages into deleted ones after a log-off, except the
 * UIDs named by deletionsNotCommitted. The query methods walk the messages in number order and
 * return the messages or UIDs a flag combination selects.
 */
#include "retrieval/mailinfo.h"

#include <algorithm>

void OVMailServerInfo::add(const OVMailMessagePtr& message) {
    // Both maps point to the same object, so a flag set through either lookup is seen by the
    // other; a repeated index or UID replaces the earlier entry in that map.
    recordsByIndex[message->index] = message;
    recordsByUID[message->uid] = message;
}

OVMailMessagePtr OVMailServerInfo::MailMessage(int index) const {
    const auto found = recordsByIndex.find(index);
    return found == recordsByIndex.end() ? nullptr : found->second;
}

OVMailMessagePtr OVMailServerInfo::MailMessage(const std::string& uid) const {
    const auto found = recordsByUID.find(uid);
    return found == recordsByUID.end() ? nullptr : found->second;
}

void OVMailServerRemoteInfo::markAsOld(const std::vector<std::string>& uids) {
    for (const std::string& uid : uids) {
        // A UID remembered as seen but no longer on the server was removed since the last session,
        // so it is recorded and later reported by UIDsDeleted.
        if (const auto message = MailMessage(uid))
            message->isNew = false;
        else
            previouslyDeletedUIDs.push_back(uid);
    }
}

void OVMailServerRemoteInfo::markAsDeleted(const std::string& uid) {
    if (const auto message = MailMessage(uid))
        message->markedForDeletion = true;
    else
        previouslyDeletedUIDs.push_back(uid);
}

void OVMailServerRemoteInfo::markAsDownloaded(const OVMailMessage& message) {
    if (const auto known = MailMessage(message.uid))
        known->downloaded = true;
}

void OVMailServerRemoteInfo::deletionsNotCommitted(const std::vector<std::string>& uids) {
    myNotCommitted = uids;
}

void OVMailServerRemoteInfo::ProcessDeletions() {
    for (const auto& [index, message] : recordsByIndex) {
        // deletionsNotCommitted must have been called before this, or every marked message counts
        // as deleted.
        const bool kept = std::find(myNotCommitted.begin(), myNotCommitted.end(), message->uid) !=
                          myNotCommitted.end();
        if (message->markedForDeletion && !kept) {
            message->deleted = true;
            // The mark is cleared so the message no longer shows in UIDsPossiblyNotDeleted.
            message->markedForDeletion = false;
        }
    }
}

std::vector<OVMailMessagePtr> OVMailServerRemoteInfo::newMessages() const {
    std::vector<OVMailMessagePtr> found;
    for (const auto& [index, message] : recordsByIndex) {
        if (message->isNew) {
            found.push_back(message);
            // Numbers the new messages 1, 2, … in message-number order; for example new messages 3
            // and 5 get 1 and 2. The method is const, yet it changes the messages through their
            // shared pointers.
            message->transactionIndex = static_cast<int>(found.size());
        }
    }
    return found;
}

std::size_t OVMailServerRemoteInfo::numberOfNewMessages() const {
    return std::size_t(std::count_if(recordsByIndex.begin(), recordsByIndex.end(),
                                     [](const auto& entry) { return entry.second->isNew; }));
}

double OVMailServerRemoteInfo::sizeOfAllNewMail() const {
    double total = 0;
    for (const auto& [index, message] : recordsByIndex)
        total += message->isNew ? message->size : 0;
    return total;
}

template <typename Keep>
std::vector<std::string> OVMailServerRemoteInfo::uidsWhere(Keep keep) const {
    std::vector<std::string> uids;
    for (const auto& [index, message] : recordsByIndex) {
        if (keep(*message))
            uids.push_back(message->uid);
    }
    return uids;
}

std::vector<std::string> OVMailServerRemoteInfo::UIDsNew() const {
    return uidsWhere([](const OVMailMessage& m) { return m.isNew && m.downloaded && !m.deleted; });
}

std::vector<std::string> OVMailServerRemoteInfo::UIDsDeleted() const {
    auto uids = uidsWhere([](const OVMailMessage& m) { return !m.isNew && m.deleted; });
    // UIDs that were already gone before this session are added after those deleted during it.
    uids.insert(uids.end(), previouslyDeletedUIDs.begin(), previouslyDeletedUIDs.end());
    return uids;
}

std::vector<std::string> OVMailServerRemoteInfo::UIDsNewDeleted() const {
    // New messages deleted in this session: fetched and removed before being recorded as seen.
    return uidsWhere([](const OVMailMessage& m) { return m.isNew && m.deleted; });
}

std::vector<std::string> OVMailServerRemoteInfo::UIDsPossiblyNotDeleted() const {
    return uidsWhere([](const OVMailMessage& m) { return m.markedForDeletion; });
}

std::vector<std::string> OVMailServerRemoteInfo::UIDsAll() const {
    return uidsWhere([](const OVMailMessage&) { return true; });
}
