// Test support: messages written straight into the table "email", as the agent leaves them, for
// the desktop's views. Header only: the tests that use it link the model layer.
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
};

// Stores the message (account 1, collected 2026-12-01 10:00) and returns its id.
inline std::int64_t addMessage(const SeededMessage& message) {
    OVDatabase& database = *EmailTable::registered()->database();
    database.execute({"INSERT INTO email (fromF, subjectF, toF, status, folder, score, "
                      "downloaded, deliver, retrieved, accountID, uid) VALUES "
                      "(?, ?, ?, ?, ?, ?, '2026-12-01 10:00:00', 0, 0, 1, ?)",
                      {message.from, message.subject, message.to, message.status, message.folder,
                       message.score, "uid-" + message.subject}});
    OVRecordSet last = database.select({"SELECT max(emailid) AS id FROM email", {}});
    last.moveFirst();
    return last.field("id").toInt64();
}

} // namespace KestrixTest
