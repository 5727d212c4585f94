/*
 * Builds the SQL text of the message list: the fixed select clause, a where clause per mailbox
 * row, the count of a row and the search condition. whereClause is shared by the list, the counts
 * and a "Selected" search, so all three pick the same messages for a row. Search text enters only
 * as bound parameters, while the row's numbers are written into the SQL.
 */
#include "desktop/mailqueries.h"

#include "desktop/mailboxrow.h"
#include "model/emailcolumns.h"
#include "model/messagetypes.h"

#include <array>

namespace {

// One table serves the lookup in both directions, from scope to name and from name to scope.
constexpr std::array<std::pair<MailQueries::SearchScope, const char*>, 3> kScopes = {{
    {MailQueries::SearchScope::Selected, "Selected"},
    {MailQueries::SearchScope::AllButTrash, "All But Trash"},
    {MailQueries::SearchScope::All, "All"},
}};

} // namespace

namespace MailQueries {

std::string containsPattern(std::string_view text) {
    std::string pattern = "%";
    for (const char c : text) {
        // Example: "50%_off" gives "%50\%\_off%".
        if (c == '%' || c == '_' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern + "%";
}

const char* scopeName(SearchScope scope) {
    for (const auto& [known, name] : kScopes)
        if (known == scope)
            return name;
    // A value not in the table falls back to the default scope's name.
    return "All But Trash";
}

SearchScope scopeNamed(std::string_view name) {
    for (const auto& [scope, known] : kScopes)
        if (name == known)
            return scope;
    return SearchScope::AllButTrash;
}

std::string selectClause() {
    const std::string key(EmailColumns::primaryKey);
    // The clause ends in "where ", so callers append a condition. The left join keeps messages
    // that have no UID row; their calc_online is null.
    return "select score,fromF,subjectF,downloaded,toF,status,email." + key + " as " + key +
           ",(deliver*2) + retrieved as calc_deliver, uids_refactored.scheduled_for_deletion as "
           "calc_online, email.accountID as accountID from email left join uids_refactored on "
           "email.uid = uids_refactored.uid AND email.accountID = uids_refactored.account_id "
           "where ";
}

std::string whereClause(const MailboxRow& row) {
    const int code = row.TypeCode();
    std::string clause;
    // Code 0 shows every folder of the listed set except the trash.
    if (code == 0) {
        clause = "(folder between 1 and 8 OR folder = 22) and folder !=" +
                 std::to_string(MailFolders::Trash);
    } else if (code == MessageTypes::WaitingToBeFiltered) {
        clause = "status = " + std::to_string(code) +
                 " AND folder != " + std::to_string(MailFolders::Trash);
    } else if (row.folder() == MailFolders::Mailbox) {
        // Other type codes in the mailbox folder become a single status or a status range from
        // TypeToTypeRange.
        const OVDictionary range = MessageTypes::TypeToTypeRange(code);
        if (range.hasKey("point"))
            clause = " status = " + range.value("point").toString();
        else
            clause = " status >= " + range.value("min").toString() +
                     " AND status <=" + range.value("max").toString();
        clause += " AND folder=" + std::to_string(MailFolders::Mailbox);
    } else if (row.folder() == 99) {
        clause = "folder >" + std::to_string(MailFolders::Trash);
    } else {
        clause = "folder= " + std::to_string(row.folder());
    }
    // Account rows narrow any of the clauses above to one account.
    if (row.isAccount())
        clause += " AND email.accountID =  " + std::to_string(row.accountID());
    return clause;
}

OVStatement countStatement(const MailboxRow& row) {
    // Counts use the same where clause as the list, so a row's count matches its list.
    return {"select count(*) as theCount from email where " + whereClause(row), {}};
}

OVStatement searchCondition(std::string_view text, SearchScope scope, const MailboxRow* selected) {
    OVStatement condition{"(fromF like ? ESCAPE '\\' or subjectF like ? ESCAPE '\\' or toF like ? "
                          "ESCAPE '\\')",
                          {}};
    const std::string pattern = containsPattern(text);
    // One pattern is bound three times, once per column.
    condition.params.assign(3, OVVariant(pattern));
    // The scope All adds no folder condition, and neither does "Selected" with a null row.
    if (scope == SearchScope::AllButTrash)
        condition.sql += " AND folder != " + std::to_string(MailFolders::Trash);
    else if (scope == SearchScope::Selected && selected)
        condition.sql += " AND (" + whereClause(*selected) + ")";
    return condition;
}

} // namespace MailQueries
