/*
 * Edits one sender entry through a record editor over the Senders model, with the header pop-up,
 * the address and the kind. load shows a given record or a new one, and a new one defaults to
 * From. newSenderFromMessage runs the sheet modally with the address filled from the chosen header
 * of a message, refilled each time the header changes. Saving flushes the address and stores the
 * record. A uniqueness failure beeps and shows the red warning with the sheet still open, other
 * failures are logged, and only a completed save closes the sheet with saved() true.
 */
#include "desktop/sendersheet.h"

#include "core/log.h"
#include "desktop/boundcontrols.h"
#include "desktop/recordrect.h"
#include "desktop/taggedrows.h"
#include "filter/addresses.h"
#include "filter/senders.h"
#include "model/messagetext.h"
#include "persistence/database.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include <sqlite3.h>

namespace {

// The header choices in the order of the pop-up.
constexpr TaggedRow kHeaderRows[] = {
    {SenderHeader::From, "From"},
    {SenderHeader::ReplyTo, "Reply-To"},
    {SenderHeader::AnySender, "Any Sender"},
    {0, nullptr},
    {SenderHeader::To, "To"},
    {SenderHeader::CC, "CC"},
    {SenderHeader::AnyRecipient, "Any Recipient"},
};
constexpr TaggedRow kKindRows[] = {
    {SenderKind::Friend, "Friend"},
    {SenderKind::Spammer, "Spammer"},
    {SenderKind::MailingList, "Mailing List"},
};

// An address has no blanks: a typed or pasted one is dropped, the rest of the text stays.
class NoBlanksValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Scans from the end, so removals don't shift characters yet to be checked, and moves the
    // cursor back for each blank before it. For example, "a b" with the cursor at 3 becomes "ab"
    // with the cursor at 2. The result is always Acceptable.
    State validate(QString& input, int& pos) const override {
        for (qsizetype i = input.size() - 1; i >= 0; --i) {
            if (!input.at(i).isSpace())
                continue;
            input.remove(i, 1);
            if (i < pos)
                --pos;
        }
        return Acceptable;
    }
};

QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

SenderSheet::SenderSheet(QWidget* parent, std::function<void()> beep)
    : QDialog(parent), myBeep(std::move(beep)), myEditor(new OVRecordRect(this)),
      myHeaderField(new OVPopupMenu(myEditor)), myAddress(new OVEditField(myEditor)),
      myKind(new OVPopupMenu(myEditor)), myDupeWarning(new QLabel(tr(kDuplicateText), this)) {
    setWindowTitle(tr("Edit Sender"));
    setWindowModality(Qt::WindowModal);

    myHeaderField->setObjectName(QStringLiteral("headerfield"));
    setTaggedRows(*myHeaderField, kHeaderRows);
    myKind->setObjectName(QStringLiteral("kind"));
    setTaggedRows(*myKind, kKindRows);
    myAddress->setObjectName(QStringLiteral("address"));
    myAddress->setValidator(new NoBlanksValidator(myAddress));
    // Leaves room for about 36 average characters.
    myAddress->setMinimumWidth(fontMetrics().averageCharWidth() * 36);

    auto* sentence = new QVBoxLayout(myEditor);
    sentence->setContentsMargins(0, 0, 0, 0);
    auto* headerRow = new QHBoxLayout;
    headerRow->addWidget(buddyLabel(tr("&If"), myHeaderField, myEditor));
    headerRow->addWidget(myHeaderField);
    headerRow->addWidget(new QLabel(tr("field"), myEditor));
    headerRow->addStretch();
    sentence->addLayout(headerRow);
    sentence->addWidget(
        buddyLabel(tr("matches the email &address or domain:"), myAddress, myEditor));
    sentence->addWidget(myAddress);
    auto* kindRow = new QHBoxLayout;
    kindRow->addWidget(buddyLabel(tr("&then the sender is a"), myKind, myEditor));
    kindRow->addWidget(myKind);
    kindRow->addStretch();
    sentence->addLayout(kindRow);

    myDupeWarning->setObjectName(QStringLiteral("dupeWarning"));
    myDupeWarning->setStyleSheet(QStringLiteral("color: #c00000"));
    // Shown only after a duplicate is refused.
    myDupeWarning->hide();

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QDialogButtonBox::Cancel);
    mySave = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    mySave->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &SenderSheet::saveAndClose);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(myEditor);
    layout->addWidget(myDupeWarning);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    OVModelEditorGlobals::AttachEditorsToModel(*this, OVModelGlobals::model("Senders"));
    connect(myHeaderField, &QComboBox::activated, this, &SenderSheet::headerChosen);
    // textEdited fires only for the user's typing, which hides the warning. textChanged below also
    // follows addresses filled in by code, so Save tracks both.
    connect(myAddress, &QLineEdit::textEdited, myDupeWarning, &QWidget::hide);
    connect(myAddress, &QLineEdit::textChanged, this, &SenderSheet::enableSave);
    // Deleting the record elsewhere cancels the sheet.
    connect(myEditor, &OVRecordRect::recordDeleted, this, &QDialog::reject);
}

SenderSheet::~SenderSheet() = default;

std::int64_t SenderSheet::recordID() const {
    return myEditor->recordID();
}

void SenderSheet::load(const OVRecordPtr& record) {
    // Resets the result and the warning left from an earlier load.
    mySaved = false;
    myDupeWarning->hide();
    if (record)
        myEditor->setRecord(record);
    else
        myEditor->getNewRecord();
    // -1 marks a record not stored yet; such a record starts with the From header.
    if (myEditor->recordID() == -1)
        myHeaderField->setOVValue(SenderHeader::From);
    enableSave();
    myAddress->setFocus();
    myAddress->selectAll();
}

void SenderSheet::edit(const OVRecordPtr& record) {
    load(record);
    open();
    raise();
    activateWindow();
}

bool SenderSheet::newSenderFromMessage(const MessageText& message, QWidget* window,
                                       std::function<void()> beep) {
    SenderSheet sheet(window, std::move(beep));
    // The pointer is valid only while this function runs, because the message belongs to the
    // caller.
    sheet.myMessage = &message;
    sheet.load(nullptr);
    // Fills the address from the message's From header, the default chosen by load.
    sheet.headerChosen();
    sheet.exec();
    return sheet.saved();
}

std::string SenderSheet::addressFromMessage(const MessageText& message, int headerCode) {
    std::string text;
    // AnySender reads only From and AnyRecipient reads only To. The first address extracted is
    // used; an unknown code or a header without addresses gives an empty string.
    switch (headerCode) {
    case SenderHeader::From:
    case SenderHeader::AnySender:
        text = message.From();
        break;
    case SenderHeader::To:
    case SenderHeader::AnyRecipient:
        text = message.To();
        break;
    case SenderHeader::ReplyTo:
        text = message.getHeaderField("Reply-To");
        break;
    case SenderHeader::CC:
        text = message.getHeaderField("CC");
        break;
    default:
        return {};
    }
    const std::vector<std::string> found = AddressUtilities::ExtractAddressesArray(text);
    return found.empty() ? std::string() : found.front();
}

void SenderSheet::headerChosen() {
    if (!myMessage)
        return;
    const std::string found = addressFromMessage(*myMessage, myHeaderField->OVValue().toInt());
    if (found.empty())
        return;
    myEditor->setField("address", found);
    myEditor->updateAllControls();
    myDupeWarning->hide();
    myAddress->selectAll();
}

void SenderSheet::enableSave() {
    // A sender without an address would match nothing.
    mySave->setEnabled(!myAddress->text().isEmpty());
}

void SenderSheet::saveAndClose() {
    myAddress->flushPending();
    try {
        // An unmodified record is not saved again, but the sheet still closes as saved.
        if (myEditor->modified())
            myEditor->save();
    } catch (const OVDatabaseException& error) {
        // SQLITE_CONSTRAINT_UNIQUE is the only failure treated as a duplicate sender; in that case
        // the sheet stays open for a new address.
        if (error.engineCode() != SQLITE_CONSTRAINT_UNIQUE) {
            OVLog::process(std::current_exception(), "SenderSheet.OkButton.Action", false);
            return;
        }
        // The injected beep is used when given, else the system beep.
        myBeep ? myBeep() : QApplication::beep();
        myDupeWarning->show();
        return;
    } catch (...) {
        OVLog::process(std::current_exception(), "SenderSheet.OkButton.Action", false);
        return;
    }
    mySaved = true;
    accept();
}
