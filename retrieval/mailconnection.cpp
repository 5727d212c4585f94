#include "retrieval/mailconnection.h"

#include "core/localize.h"

#include <string_view>

namespace {

bool unsafeForACommand(const std::string& text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
}

} // namespace

OVMailConnection ovMailConnection(const OVMailConnectionSettings& settings, OVMailTiming timing) {
    return {.host = QString::fromStdString(settings.Address()),
            .port = settings.connectionPort(),
            .implicitTls = settings.SSL(),
            .user = settings.UserName(),
            .password = settings.Password(),
            .caFile = QString::fromStdString(settings.CAFile()),
            .timing = timing};
}

OVMailExceptionPtr ovUnsafeCredentials(const OVMailConnection& connection) {
    if (!unsafeForACommand(connection.user) && !unsafeForACommand(connection.password))
        return nullptr;
    return std::make_shared<OVMailException>(
        OVMailError::UnsafeCredentials,
        OVLocalized("OVPOPProtocol.kUnsafeCredentials",
                    "The user name or password holds a line break or a NUL character, "
                    "which cannot be sent to a mail server."),
        0, true);
}
