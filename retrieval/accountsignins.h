// Retrieval layer: how an account signs in. An account signs in with its password (the default)
// or with OAuth2 through a provider (oauthproviders.h). The table "AccountSignIns" of the
// accounts database holds one row per account that uses OAuth2: which accounts table it belongs
// to ("incoming" or "outgoing"), its id there and the provider's id. Nothing secret stands in
// it: the tokens live in the keychain (oauthtokens.h). Both programs read it afresh every time.
#pragma once

#include "persistence/database.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace AccountSignIns {

inline constexpr std::string_view kIncoming = "incoming";
inline constexpr std::string_view kOutgoing = "outgoing";

// Creates the table in the accounts database when it is missing.
void setup(const OVDatabasePtr& accountsDatabase);
// The provider the account signs in with; empty for a password (or when the table cannot be
// read, which is logged).
[[nodiscard]] std::string providerOf(std::string_view accounts, std::int64_t accountID);
// Stores the provider, or removes the account's row for an empty one. Raises when it fails.
void setProvider(std::string_view accounts, std::int64_t accountID, const std::string& provider);

} // namespace AccountSignIns
