/*
 * Builds a session's status and error texts from one table of keys and English defaults, indexed
 * by OVMailText, and makes outside text fit to show. The whole table is localized on the first
 * ovMailText call and kept. ovPrintableServerText works on bytes, dropping control characters and
 * shortening only at a UTF-8 character boundary.
 */
#include "retrieval/mailtexts.h"

#include "core/localize.h"

#include <array>
#include <utility>

namespace {

// A localization key and the English default passed with it to OVLocalized.
struct TextEntry {
    std::string_view key;
    std::string_view defaultText;
};

// In the order of OVMailText.
constexpr std::array<TextEntry, 20> kTexts{{
    {"OVMailServer.kErrorNotLoggedIn",
     "The program tried to do something with this account before logging into it. Developer, "
     "maybe you should call this from the LoggedIn event?"},
    {"OVMailServer.kTCP103Error",
     "Couldn't locate the server. The domain name provided does not resolve on the internet."},
    {"OVMailServer.kTCPOtherError", "There was an unknown problem connecting to the server."},
    {"OVMailServer.kNoNewMail", "No new mail on the server."},
    {"OVMailServer.kUserCancelled", "User canceled the mail fetch."},
    {"OVMailServer.kStateCanceling", "Canceling..."},
    {"OVMailServer.kErrorTimeout",
     "The server stopped responding. Check your internet connection."},
    {"OVMailServer.kStateDisconnected", "Account finished."},
    {"OVMailServer.kErrorNoSuchMessage", "There is no message id \\1 on the server."},
    {"OVMailServer.kStatusDeleteMessage", "Deleting message \\1 from the server."},
    {"OVMailServer.kStatusFetching", "Fetching message \\1 of \\2."},
    {"OVMailServer.kStatusLoggingIn", "Logging in."},
    {"OVMailServer.kStatusLoggingOff", "Logging off."},
    {"OVMailServer.kStatusDownloadCount", "Preparing to download \\1 new \\2."},
    {"OVMailServer.kMessageSingular", "message"},
    {"OVMailServer.kMessagePlural", "messages"},
    {"OVMailServer.kErrorNumberMessage", "Error number \\1."},
    {"OVMailServer.kErrorUnknown", "An unknown error occurred."},
    {"OVMailServer.kStatusStayOnline", "Holding connection to mail server."},
    {"OVMailServer.kErrorNoConnectionSettings",
     "Developer, you tried to log on before providing a connection setting."},
}};

// Localizes every entry to the same index as in kTexts; called once, from the static in
// ovMailText.
std::array<std::string, kTexts.size()> lookUpAll() {
    std::array<std::string, kTexts.size()> texts;
    for (std::size_t i = 0; i < kTexts.size(); ++i)
        texts[i] = OVLocalized(kTexts[i].key, kTexts[i].defaultText);
    return texts;
}

} // namespace

// A function-local static is built once, and C++ makes that thread-safe, so session threads share
// one lookup. at() throws std::out_of_range for a value outside the 20 entries, such as a cast
// integer.
const std::string& ovMailText(OVMailText text) {
    static const std::array<std::string, kTexts.size()> texts = lookUpAll();
    return texts.at(static_cast<std::size_t>(text));
}

// Example: "OK\r\n" becomes "OK", and a tab is dropped too, being 0x09. Bytes 0x80 and above stay,
// so UTF-8 passes through.
std::string ovPrintableServerText(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
            shown.push_back(c);
    }
    // The cut comes after filtering, so the limit counts only the bytes that are shown.
    if (shown.size() > kMaxShownText) {
        std::size_t cut = kMaxShownText;
        // shown[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx) the cut
        // moves left. Example: a 3-byte character at 511 to 513 has shown[512] as a continuation
        // byte, cut moves to 511, and 511 bytes remain.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xc0) == 0x80)
            --cut; // not inside a UTF-8 character
        shown.resize(cut);
    }
    return shown;
}
