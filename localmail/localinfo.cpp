/*
 * Looks up served messages and wraps each owner hook in guarded. A thrown error is logged under
 * the hook's name and replaced by a neutral answer: false for user validity, nullopt for a source,
 * and nothing at all for load and delete.
 */
#include "localmail/localinfo.h"

KXServedMailMessagePtr OVMailServerLocalInfo::served(int number) const {
    // The cast assumes each message stored here is a KXServedMailMessage, as Remember adds them; a
    // null lookup stays null.
    return std::static_pointer_cast<KXServedMailMessage>(MailMessage(number));
}

KXServedMailMessagePtr OVMailServerLocalInfo::served(const std::string& uid) const {
    return std::static_pointer_cast<KXServedMailMessage>(MailMessage(uid));
}

bool OVMailServerLocalInfo::askIsValidUser() {
    return guarded("OVMailServerLocalInfo.IsValidUser", false, [this] { return IsValidUser(); });
}

void OVMailServerLocalInfo::askLoadAccountData() {
    guarded("OVMailServerLocalInfo.LoadAccountData", [this] { LoadAccountData(); });
}

std::optional<std::string> OVMailServerLocalInfo::askMessageSource(const std::string& uid) {
    // The lambda borrows uid by reference, which holds because guarded calls it before returning.
    return guarded("OVMailServerLocalInfo.MessageSource", std::optional<std::string>(),
                   [&] { return MessageSource(uid); });
}

void OVMailServerLocalInfo::askDelete(const std::vector<std::string>& uids) {
    guarded("OVMailServerLocalInfo.Delete", [&] { Delete(uids); });
}
