// Retrieval layer: the accounts' real mail-server sessions. A program that collects mail installs
// them at start; one that only reads and edits the accounts does not, and so carries no mail
// protocol (nor the network library).
#pragma once

namespace FetchSessions {

// From now on every account fetches with a KXMailServer of its own.
void install();

} // namespace FetchSessions
