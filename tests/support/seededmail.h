// Test support: messages written straight into the table "email", as the agent leaves them, for
// the desktop's views, and the rows of the UID table that say a message is still on its server.
// Header only: the tests that use it link the model layer.
#pragma once

#include "model/emailtable.h"

#include <cstdint>
#include <string>

namespace KestrixTest {

struct SeededMessage {
    int status;
    int folder;
    std::string from = "sender@example.org";
    std::string subject = "Hello";
    std::string to = "me@example.org";
    std::string score = "50";
    std::int64_t accountID = 1;
    bool deliver = false;
    bool retrieved = false;
    std::string headers = {};
    std::string body = {};
    bool large = false;
};

// The uid the message is stored under.
[[nodiscard]] inline std::string seededUID(const SeededMessage& message) {
    return "uid-" + message.subject;
}

// Stores the message (collected 2026-12-01 10:00) and returns its id.
inline std::int64_t addMessage(const SeededMessage& message) {
    OVDatabase& database = *EmailTable::registered()->database();
    database.execute(
        {"INSERT INTO email (fromF, subjectF, toF, status, folder, score, "
         "downloaded, deliver, retrieved, accountID, uid, headers, body, large) "
         "VALUES (?, ?, ?, ?, ?, ?, '2026-12-01 10:00:00', ?, ?, ?, ?, ?, ?, ?)",
         {message.from, message.subject, message.to, message.status, message.folder, message.score,
          message.deliver ? 1 : 0, message.retrieved ? 1 : 0, message.accountID, seededUID(message),
          message.headers, message.body, message.large ? 1 : 0}});
    OVRecordSet last = database.select({"SELECT max(emailid) AS id FROM email", {}});
    last.moveFirst();
    return last.field("id").toInt64();
}

// The message is still on its server; scheduled: to be deleted there at the next fetch.
inline void addUIDRow(const SeededMessage& message, bool scheduled) {
    EmailTable::registered()->database()->execute(
        {"INSERT INTO uids_refactored (userid, account_id, uid, scheduled_for_deletion) VALUES "
         "(1, ?, ?, ?)",
         {message.accountID, seededUID(message), scheduled ? 1 : 0}});
}

// The deletion mark of the message's UID row: 1 or 0, or -1 without a row.
[[nodiscard]] inline int scheduledMark(const SeededMessage& message) {
    OVRecordSet rows = EmailTable::registered()->database()->select(
        {"SELECT scheduled_for_deletion AS mark FROM uids_refactored WHERE uid = ? AND "
         "account_id = ?",
         {seededUID(message), message.accountID}});
    rows.moveFirst();
    return rows.eof() ? -1 : rows.field("mark").toInt();
}

} // namespace KestrixTest
