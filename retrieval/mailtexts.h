// Retrieval layer: the status and error texts of a mail-server session, each looked up once
// under "OVMailServer.k<Name>" with its English default. Their "\1", "\2" blanks are filled by
// OVLog::fillintheBlanks.
#pragma once

#include <string>
#include <string_view>

enum class OVMailText {
    ErrorNotLoggedIn,
    TCP103Error,
    TCPOtherError,
    NoNewMail,
    UserCancelled,
    StateCanceling,
    ErrorTimeout,
    StateDisconnected,
    ErrorNoSuchMessage,
    StatusDeleteMessage,
    StatusFetching,
    StatusLoggingIn,
    StatusLoggingOff,
    StatusDownloadCount,
    MessageSingular,
    MessagePlural,
    ErrorNumberMessage,
    ErrorUnknown,
    StatusStayOnline,
    ErrorNoConnectionSettings,
};

[[nodiscard]] const std::string& ovMailText(OVMailText text);

// A status shown while its step is under way carries this mark after it.
inline constexpr std::string_view kMailStepUnderWay = "..";
