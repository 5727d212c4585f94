// Retrieval layer: the status and error texts of a mail-server session, each looked up once
// under "OVMailServer.k<Name>" with its English default, and the filling of their "\1", "\2"
// blanks.
#pragma once

#include <initializer_list>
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

// Replaces "\1" by the first value, "\2" by the second, and so on (up to nine values).
[[nodiscard]] std::string ovFillInTheBlanks(std::string_view text,
                                            std::initializer_list<std::string_view> values);

// A status shown while its step is under way carries this mark after it.
inline constexpr std::string_view kMailStepUnderWay = "..";
