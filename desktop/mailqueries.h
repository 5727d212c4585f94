// Desktop layer: the SQL of the message list and the mailbox counts: the list's select clause,
// the where clause of a mailbox row, the count of a row and the search of the list. A search
// text reaches SQL only as a bound LIKE pattern, so quotes, "%", "_" and "\" in it are plain
// characters.
#pragma once

#include "persistence/database.h"

#include <string>
#include <string_view>

class MailboxRow;

namespace MailQueries {

enum class SearchScope { Selected, AllButTrash, All };

// The text as a LIKE pattern that matches it anywhere, with "\" as the escape character: "%",
// "_" and "\" in it are plain characters of an "x LIKE ? ESCAPE '\'".
[[nodiscard]] std::string containsPattern(std::string_view text);

// The scope's name in the search menu and the display settings ("Selected", "All But Trash",
// "All"); an unknown name means the first-run default, "All But Trash".
[[nodiscard]] const char* scopeName(SearchScope scope);
[[nodiscard]] SearchScope scopeNamed(std::string_view name);

// "select ... where ": the list's columns, the id as "emailid", calc_deliver, calc_online and
// the account id, over the table "email" joined to the UID rows.
[[nodiscard]] std::string selectClause();
[[nodiscard]] std::string whereClause(const MailboxRow& row);
[[nodiscard]] OVStatement countStatement(const MailboxRow& row);
// The condition of a search for the text in the sender, subject or recipient; with the scope
// "Selected", within the row (which may then not be null).
[[nodiscard]] OVStatement searchCondition(std::string_view text, SearchScope scope,
                                          const MailboxRow* selected);

} // namespace MailQueries
