// Model layer: the mailboxes the programs show. A mailbox is no stored object: it is a view of
// the table "email", named by a type code (the codes of MessageTypes::TypeToTypeRange, 0 for all
// mail, 20 for the other mail, 30 for mail waiting to be filtered, 99 for the trash) and a folder
// (MailFolders; 99 stands for every folder past the trash), and it turns into the condition of a
// query. The desktop's mailbox tree and kestrixctl's message list read the same conditions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Mailboxes {

struct Mailbox {
    int typeCode = 0;
    int folder = 1;
    std::int64_t accountID = 0; // 0: every account
};

// The special folder of the other mail: every folder past the trash.
inline constexpr int kOtherFolders = 99;

// The condition (the text after "where") of the mailbox's messages. It is made of numbers only.
[[nodiscard]] std::string whereClause(const Mailbox& mailbox);

// The mailboxes by the short names of the command line: all, good, borderline, spam, other,
// trash and out; nothing for another name.
[[nodiscard]] std::optional<Mailbox> named(std::string_view name);
[[nodiscard]] std::vector<std::string_view> names();

} // namespace Mailboxes
