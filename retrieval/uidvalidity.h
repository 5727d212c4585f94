// Retrieval layer: the UIDVALIDITY that each IMAP account's INBOX had at its last log-on, the
// table "uid_validity" of the e-mail database beside the UID table. An account's UIDs mean
// something only under the UIDVALIDITY they were taken with: when the server names another one,
// the transaction that records the new value drops the account's UID rows and marks the UIDs of
// its stored messages as the old numbering's ("<uid>/<old UIDVALIDITY>"), so no message is
// skipped or deleted because of a UID that may now name another message - not even when a
// stored message of the old numbering is filtered or deleted by the e-mail program later. Every
// message then counts as new; one that is already stored (the same Message-ID and size) is not
// stored again, and the stored copy takes its new UID.
#pragma once

#include "persistence/column.h"
#include "persistence/database.h"
#include "persistence/table.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

class KXUIDsTable;

namespace UIDValidityColumns {
inline constexpr std::string_view primaryKey = "account_id";
inline constexpr OVColumn uidValidity{"uidvalidity", "integer"};
inline constexpr std::array all{uidValidity};
} // namespace UIDValidityColumns

class KXUIDValidityTable : public OVTable {
public:
    static constexpr const char* kName = "uid_validity";

    KXUIDValidityTable();

    // Registers the table with the e-mail database, creating it in the file when missing.
    static std::shared_ptr<KXUIDValidityTable> setup(const OVDatabasePtr& emailDatabase);

    // The UIDVALIDITY recorded for the account, or none.
    [[nodiscard]] std::optional<std::int64_t> recorded(std::int64_t accountID);
    // Records the INBOX's UIDVALIDITY at log-on when it is new or changed. On a change the
    // account's rows of `uids` go and its stored messages' UIDs are marked in the same
    // transaction, and the answer is the value recorded before; otherwise none. A validity of 0
    // (the server named none) changes nothing.
    [[nodiscard]] std::optional<std::int64_t> renew(KXUIDsTable& uids, std::int64_t accountID,
                                                    std::int64_t validity);
};
using KXUIDValidityTablePtr = std::shared_ptr<KXUIDValidityTable>;

// The id of the account's first stored message with the same Message-ID and size as the source
// (a message that came again under a new UIDVALIDITY), or none. A source without a Message-ID
// has no stored copy.
[[nodiscard]] std::optional<std::int64_t> ovStoredCopy(std::int64_t accountID,
                                                       std::string_view source, double size);
