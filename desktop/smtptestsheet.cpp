/*
 * A dialog that asks for an address; sendTest drives the whole SMTP test around it. sendTest shows
 * the sheet, writes the address to the settings, stores a test message record, and passes that
 * record's id to the agent under code 914. The address box carries the settings key as its object
 * name and is attached to the settings model at the end of the constructor, so it starts with the
 * last address used. offer fills the box's list; storeTestMessage writes the headers itself.
 */
#include "desktop/smtptestsheet.h"

#include "core/date.h"
#include "core/log.h"
#include "desktop/accountsheets.h"
#include "desktop/boundcontrols.h"
#include "desktop/clientmodule.h"
#include "link/agentpeer.h"
#include "model/coremodels.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "retrieval/accountmodels.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The message code the agent receives, with the record id as decimal text.
constexpr int kSendCode = 914;
constexpr const char* kBody =
    "Kestrix was able to send a message to this address with the selected settings.";

// Word wrap plus a minimum width lets the long explanation break into lines without the layout
// squeezing it narrow.
QLabel* wrapped(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setMinimumWidth(380);
    return label;
}

} // namespace

SmtpTestSheet::SmtpTestSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("smtpTestSheet"));
    auto* title = new QLabel(tr("Test your SMTP settings"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* explanation = wrapped(
        tr("Enter your email address. Kestrix will attempt to send a test message to this email "
           "address. Then check your email to confirm that the message was received"),
        this);
    // The object name is the settings key, which is what lets AttachEditorsToModel bind this box
    // to "testOutgoingAddress".
    myAddress = new OVComboBox(this);
    myAddress->setObjectName(QString::fromLatin1(kAddressKey));
    myAddress->setMinimumWidth(260);
    auto* addressLabel = new QLabel(tr("&Email address:"), this);
    addressLabel->setBuddy(myAddress);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    myTest = new QPushButton(tr("&Test"), this);
    myTest->setObjectName(QStringLiteral("test"));
    myTest->setDefault(true);
    // Starts disabled even when a stored address is shown; it is enabled only by a user change.
    myTest->setEnabled(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(myTest, &QPushButton::clicked, this, &QDialog::accept);
    // Tests the simplified text, so an entry of only spaces keeps Test disabled.
    const auto changed = [this] { myTest->setEnabled(!address().empty()); };
    // textEdited fires only for typing, not for text set by code, so filling the box does not
    // enable Test; picking a row is caught by textActivated.
    connect(myAddress->lineEdit(), &QLineEdit::textEdited, this, changed);
    connect(myAddress, &QComboBox::textActivated, this, changed);

    auto* form = new QFormLayout;
    form->addRow(addressLabel, myAddress);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(myTest);
    auto* column = new QVBoxLayout(this);
    column->addWidget(title);
    column->addWidget(explanation);
    column->addLayout(form);
    column->addLayout(buttons);
    // Attached last, once every child exists with its object name.
    OVModelEditorGlobals::AttachEditorsToModel(*this, CoreModels::SettingsModel());
}

std::string SmtpTestSheet::address() const {
    return myAddress->currentText().simplified().toStdString();
}

void SmtpTestSheet::offer(const std::vector<std::string>& addresses) {
    QStringList rows;
    for (const std::string& address : addresses)
        rows << QString::fromStdString(address);
    // Removes only exact duplicates and keeps the first; "A@x" and "a@x" both stay.
    rows.removeDuplicates();
    myAddress->populate(rows);
}

// The headers are joined with CRLF and dated now in RFC 822 form. Putting the record in the trash
// keeps it out of live mail, and setSmtpServer ties it to the outgoing account the agent must use.
std::int64_t SmtpTestSheet::storeTestMessage(const std::string& address, std::int64_t accountID) {
    const EmailRecordCorePtr record = EmailTable::registered()->newRecord();
    record->setHeaders("From: " + address + "\r\nTo: " + address + "\r\nSubject: " + kSubject +
                       "\r\nDate: " + OVDate().RFC822());
    record->setBody(kBody);
    record->setFolder(MailFolders::Trash);
    record->setSmtpServer(accountID);
    record->save();
    return record->id();
}

std::int64_t SmtpTestSheet::sendTest(const OutAccountRecordPtr& account, QWidget* window,
                                     ClientModule& client) {
    SmtpTestSheet sheet(AccountSheets::sheetParent(window));
    // Without an accounts table, the box offers no rows and shows only the stored text.
    if (const AccountsTablePtr accounts = AccountModels::accountsTable())
        sheet.offer(accounts->allEmailAddresses());
    sheet.addressBox().setFocus();
    // Cancel or a blank address returns -1 before anything is stored or sent.
    if (AccountSheets::showWithin(sheet, window) != QDialog::Accepted || sheet.address().empty())
        return -1;
    // Closed by the button, the box may not have written its text yet.
    if (const SettingsDBModelPtr settings = CoreModels::SettingsModel())
        settings->setValue(std::string(kAddressKey), sheet.address());
    // An exception from storing or from the agent call is logged without being raised again, and
    // the caller gets -1.
    try {
        const std::int64_t id = storeTestMessage(sheet.address(), account->id());
        client.agent()->sendTextToApp(kSendCode, std::to_string(id));
        return id;
    } catch (...) {
        OVLog::process(std::current_exception(), "smtpTestSheet.sendTest", false);
        return -1;
    }
}
