/*
 * Builds the e-mail program pop-up's rows and their tags, and reads the chosen tag back. The
 * constructor fills the pop-up once, and fill can run again to read the installed programs anew.
 */
#include "desktop/emailclientpopup.h"

#include "localmail/mailclientsmodule.h"

EmailClientPopup::EmailClientPopup(QWidget* parent, bool showOtherOption)
    : OVPopupMenu(parent), myShowOtherOption(showOtherOption) {
    fill();
}

void EmailClientPopup::fill() {
    QStringList rows = MailClientsModule::supportedClients();
    std::vector<OVVariant> tags;
    for (const QString& row : rows)
        tags.emplace_back(row.toStdString());
    if (myShowOtherOption) {
        if (!rows.isEmpty()) {
            rows << QStringLiteral("-");
            // The separator gets a null tag, so tags stay one-for-one with rows.
            tags.emplace_back();
        }
        for (const char* extra : {kOther, kWebBrowser}) {
            rows << QString::fromLatin1(extra);
            tags.emplace_back(std::string(extra));
        }
    }
    // The chosen tag is read before the rows and tags are replaced, then shown again afterwards.
    const OVVariant chosen = OVValue();
    setRowTags(std::move(tags));
    setValues(rows);
    showValue(chosen);
}

QString EmailClientPopup::clientName() const {
    const OVVariant tag = OVValue();
    return tag.isNull() ? QString() : QString::fromStdString(tag.toString());
}

bool EmailClientPopup::isScriptedClient() const {
    // An empty choice gives false before the supported programs are read.
    const QString name = clientName();
    return !name.isEmpty() && MailClientsModule::supportedClients().contains(name);
}
