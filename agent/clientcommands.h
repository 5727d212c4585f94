// Agent layer: the message commands a connected program sends (codes 901 to 916), as work on
// the filtering queue, or on the send queue for the messages to send (914 and 916). A command's
// messages are queued in the order given, then a settings saver, then (for the commands that add
// senders) a senders updater, then a list updater: the program hears 805 and 801 only after the
// last message of the command has been handled. A report (915) only starts the reports. A
// command that carries a request id gets it back with its 801.
#pragma once

#include "core/queueitem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ClientLinks;
class ReportingService;

namespace ClientCommands {

// The message ids of a command's text: the words between single spaces that are whole numbers
// greater than 0. Anything else (an empty word, "x", a number too large) is left out.
[[nodiscard]] std::vector<std::int64_t> messageIDs(std::string_view text);

// The item that handles one message for the code; null for a code that has no such item.
[[nodiscard]] QueuableItemPtr getPM(std::int64_t id, int code);

// Whether the code is a message command this agent carries out.
[[nodiscard]] bool isMessageCommand(int code);

// Queues the command's work (see above). Codes that are no message command are ignored; without
// reporting (null) the sending and reporting commands are logged and dropped.
void processMessages(int code, std::string_view text, const std::weak_ptr<ClientLinks>& links,
                     ReportingService* reporting, const std::string& requestID = {});

} // namespace ClientCommands
