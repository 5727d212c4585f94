/*
 * Lets the user resend selected messages with an optional new sender, recipient and outgoing
 * account. sendMessages runs the steps in order. fill loads the fields from the first message, the
 * accounts and the saved preferences. During the modal exec, checkAddresses checks the fields
 * again on every edit and enables Send. On acceptance, rememberServer saves the account choice and
 * makeCopies clones each message into a queued record. The sender field's "filledWith" property
 * holds the text that fill put there, so unchanged text counts as the original sender and the From
 * header is left alone.
 */
#include "desktop/sendoptions.h"

#include "desktop/alertsheet.h"
#include "desktop/displayprefs.h"
#include "model/emailtable.h"
#include "model/messagetypes.h"
#include "reporting/headerblock.h"
#include "reporting/smtpaddress.h"
#include "retrieval/accountmodels.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Preference keys for the remembered outgoing account id and for whether it is remembered at all.
constexpr const char* kServerKey = "SendOptionsServer";
constexpr const char* kRememberKey = "SendOptionsRemember";
// The type of a message waiting to be sent.
constexpr int kOutgoingStatus = 22;

// Only spaces and tabs are trimmed: "  a b\t" gives "a b", and an empty or all-blank text gives an
// empty view.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A display name: quoted without quotes or backslashes inside, or plain without the characters
// that enclose or separate addresses.
bool plainName(std::string_view name) {
    name = trimmed(name);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
        return name.substr(1, name.size() - 2).find_first_of("\"\\") == std::string_view::npos;
    return name.find_first_of("<>,;:@\"\\") == std::string_view::npos;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

} // namespace

// Window-modal, so the sheet blocks only the window it belongs to.
SendOptionsSheet::SendOptionsSheet(QWidget* window) : QDialog(window) {
    setObjectName(QStringLiteral("sendOptionsSheet"));
    setWindowTitle(QStringLiteral("Send Options"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    mySubject = new QLabel(this);
    mySubject->setObjectName(QStringLiteral("subjectText"));
    // PlainText keeps a subject that contains markup from being shown as rich text.
    mySubject->setTextFormat(Qt::PlainText);
    form->addRow(QStringLiteral("Subject:"), mySubject);
    mySender = new QLineEdit(this);
    mySender->setObjectName(QStringLiteral("senderField"));
    form->addRow(QStringLiteral("&From:"), mySender);
    myRecipient = new QComboBox(this);
    myRecipient->setObjectName(QStringLiteral("recipientMenu"));
    myRecipient->setEditable(true);
    // NoInsert keeps typed addresses out of the menu; the typed text is read through currentText.
    myRecipient->setInsertPolicy(QComboBox::NoInsert);
    myRecipient->setMinimumContentsLength(30);
    form->addRow(QStringLiteral("&To:"), myRecipient);
    myServer = new QComboBox(this);
    myServer->setObjectName(QStringLiteral("serverMenu"));
    form->addRow(QStringLiteral("Send messages t&hrough:"), myServer);
    myRemember = new QCheckBox(QStringLiteral("&Remember setting"), this);
    myRemember->setObjectName(QStringLiteral("rememberServer"));
    form->addRow(QString(), myRemember);
    layout->addLayout(form);
    myProblem = new QLabel(this);
    myProblem->setObjectName(QStringLiteral("addressProblem"));
    myProblem->setTextFormat(Qt::PlainText);
    myProblem->setWordWrap(true);
    layout->addWidget(myProblem);
    auto* buttons = new QDialogButtonBox(this);
    mySend = buttons->addButton(QStringLiteral("&Send"), QDialogButtonBox::AcceptRole);
    mySend->setObjectName(QStringLiteral("sendButton"));
    mySend->setDefault(true);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // These are connected last because checkAddresses reads every field, mySend and myServer
    // included. The server menu has no connection, so its count is checked only when sender or
    // recipient changes, or when fill calls checkAddresses.
    connect(mySender, &QLineEdit::textChanged, this, &SendOptionsSheet::checkAddresses);
    connect(myRecipient, &QComboBox::currentTextChanged, this, &SendOptionsSheet::checkAddresses);
}

std::string SendOptionsSheet::addressProblem(std::string_view value) {
    // The view is built with length 3 so that the NUL counts as a character to find; a CR, LF or
    // NUL anywhere is refused before any other check.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return "An address cannot hold a line break.";
    const std::string_view whole = trimmed(value);
    std::string_view address = whole;
    if (!whole.empty() && whole.back() == '>') {
        const auto open = whole.rfind('<');
        if (open == std::string_view::npos || !plainName(whole.substr(0, open)))
            return "Give one address, with or without a name.";
        address = whole.substr(open + 1, whole.size() - open - 2);
    }
    return SmtpAddress::problem(address);
}

std::string SendOptionsSheet::withField(std::string_view headers, std::string_view name,
                                        std::string_view value) {
    // Every field of the name is removed first and then the trailing line breaks, so the new field
    // is joined with exactly one CRLF and the result ends without one. For example, "From:
    // a\r\nTo: b\r\n" with "To" and " c " gives "From: a\r\nTo: c".
    std::string replaced = HeaderBlock::withoutFields(headers, {name});
    while (!replaced.empty() && (replaced.back() == '\n' || replaced.back() == '\r'))
        replaced.pop_back();
    if (!replaced.empty())
        replaced += "\r\n";
    replaced.append(name).append(": ").append(trimmed(value));
    return replaced;
}

void SendOptionsSheet::fill(const std::vector<std::int64_t>& ids) {
    const EmailTablePtr table = EmailTable::registered();
    // ids must not be empty; sendMessages returns before fill for an empty list. Only the first
    // record supplies the subject, the sender and the To.
    const EmailRecordCorePtr first = table->record(ids.front());
    if (ids.size() == 1) {
        mySubject->setText(text(first->Subject()));
        mySender->setText(text(first->getHeaderField("From")));
    } else {
        // With several messages the sender field shows "(Original Sender)", which then counts as
        // the unchanged sender.
        mySubject->setText(QStringLiteral("Varies (%1 messages selected)").arg(ids.size()));
        mySender->setText(QLatin1String(kOriginalSender));
    }
    mySender->setProperty("filledWith", mySender->text());
    // The recipient menu lists the original marker first, then the first message's To if it has
    // one, then each account address not already listed, since findText keeps duplicates out.
    myRecipient->addItem(QLatin1String(kOriginalRecipients));
    const QString to = text(first->getHeaderField("To"));
    if (!to.isEmpty())
        myRecipient->addItem(to);
    if (const AccountsTablePtr accounts = AccountModels::accountsTable())
        for (const std::string& address : accounts->allEmailAddresses())
            if (myRecipient->findText(text(address)) < 0)
                myRecipient->addItem(text(address));
    // A non-empty To is preselected. Because it differs from the marker, it is checked like a
    // typed address and written as the new To on Send.
    myRecipient->setCurrentText(to.isEmpty() ? QLatin1String(kOriginalRecipients) : to);

    const bool remember = DisplayPrefs::value(kRememberKey).toBool();
    const std::int64_t remembered = DisplayPrefs::value(kServerKey).toInt64();
    if (const OVModelPtr servers = AccountModels::outgoingAccountsModel()) {
        for (const auto& [id, value] : servers->data()) {
            const auto server = value.toObject<OutAccountRecord>();
            if (!server)
                continue;
            myServer->addItem(text(server->username() + "@" + server->mailserver()),
                              QVariant::fromValue<qint64>(server->accountID()));
            // With remember on, the remembered account is selected. Otherwise each enabled account
            // selects itself, so the last enabled one wins. When none matches, the combo keeps the
            // first account added.
            if ((remember && server->accountID() == remembered) || (!remember && server->enabled()))
                myServer->setCurrentIndex(myServer->count() - 1);
        }
    }
    myRemember->setChecked(remember);
    // This runs again once everything is filled, because the signals fired while filling ran
    // before "filledWith" and the server menu were set.
    checkAddresses();
}

// "Send" is offered only while a new sender or recipient is one address.
void SendOptionsSheet::checkAddresses() {
    // Only the first problem found is shown. The sender is checked first, but only when it differs
    // from what fill put there. Then comes the recipient, unless it is the marker. Last is a
    // missing outgoing account. Send is enabled exactly when there is no problem.
    std::string problem;
    const QString sender = mySender->text();
    if (sender != mySender->property("filledWith").toString())
        problem = addressProblem(sender.toStdString());
    const QString recipient = myRecipient->currentText();
    if (problem.empty() && recipient != QLatin1String(kOriginalRecipients))
        problem = addressProblem(recipient.toStdString());
    if (problem.empty() && myServer->count() == 0)
        problem = "There is no outgoing account to send through.";
    myProblem->setText(text(problem));
    myProblem->setVisible(!problem.empty());
    mySend->setEnabled(problem.empty());
}

bool SendOptionsSheet::sendMessages(std::vector<std::int64_t>& ids) {
    // An empty selection shows nothing and returns false.
    if (ids.empty())
        return false;
    fill(ids);
    if (exec() != QDialog::Accepted)
        return false;
    // The account choice is saved only on Send, before the copies are made.
    rememberServer();
    bool droppedLarge = false;
    // ids is replaced by the copies' ids. When every message is large, ids becomes empty yet true
    // is still returned. An exception from makeCopies passes on, with no copies left behind.
    ids = makeCopies(ids, droppedLarge);
    // The warning comes after the copies are saved and does not change the result.
    if (droppedLarge)
        sheetDialog::Ask(
            QStringLiteral("One or more messages will not be re-sent because they were not "
                           "originally filtered by Kestrix. Kestrix left these messages on your "
                           "server and they should already have been picked up by your email "
                           "program."),
            QStringLiteral("caution"), QStringLiteral("OK"), false, parentWidget());
    return true;
}

std::vector<std::int64_t> SendOptionsSheet::makeCopies(const std::vector<std::int64_t>& ids,
                                                       bool& droppedLarge) const {
    const EmailTablePtr table = EmailTable::registered();
    // The account id is the data of the chosen menu item, set in fill.
    const std::int64_t server = myServer->currentData().toLongLong();
    const QString sender = mySender->text();
    const bool newSender = sender != mySender->property("filledWith").toString();
    const QString recipient = myRecipient->currentText();
    const bool newRecipient = recipient != QLatin1String(kOriginalRecipients);
    std::vector<std::int64_t> copies;
    try {
        for (const std::int64_t id : ids) {
            const EmailRecordCorePtr original = table->record(id);
            // A large message is flagged and skipped, not copied.
            if (original->Large()) {
                droppedLarge = true;
                continue;
            }
            const auto copy = std::dynamic_pointer_cast<EmailRecordCore>(original->clone());
            // Each copy goes to the report queue with the chosen account, the outgoing status and
            // a zero score; only its headers may differ from the original.
            copy->setFolder(MailFolders::ReportQueue);
            copy->setFolderProcessed(2);
            copy->setSmtpServer(server);
            // The copy is the agent's to send, never the e-mail program's to collect.
            copy->setDeliver(false);
            std::string headers = copy->Headers();
            // The headers are rewritten only for the fields that changed, and they are stored only
            // when at least one changed.
            if (newRecipient)
                headers = withField(headers, "To", recipient.toStdString());
            if (newSender)
                headers = withField(headers, "From", sender.toStdString());
            if (newRecipient || newSender)
                copy->setHeaders(headers);
            copy->setStatus(kOutgoingStatus);
            copy->setScore(0);
            copy->save();
            copies.push_back(copy->id());
        }
    } catch (...) {
        // On any failure, the copies saved so far are deleted before the exception goes on, so the
        // caller gets either every copy or none.
        deleteCopies(copies);
        throw;
    }
    return copies;
}

void SendOptionsSheet::deleteCopies(const std::vector<std::int64_t>& ids) {
    // Expects each id to name an existing record.
    const EmailTablePtr table = EmailTable::registered();
    for (const std::int64_t id : ids)
        table->record(id)->deleteRecord();
}

void SendOptionsSheet::rememberServer() const {
    // The flag is always saved, but the account only while the flag is checked. Unchecking it
    // leaves the old id stored, and fill ignores that id while the flag is off.
    DisplayPrefs::setIfChanged(kRememberKey, myRemember->isChecked());
    if (myRemember->isChecked())
        DisplayPrefs::setIfChanged(kServerKey,
                                   static_cast<std::int64_t>(myServer->currentData().toLongLong()));
}
