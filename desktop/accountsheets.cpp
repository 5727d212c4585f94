/*
 * Builds the account settings dialogs and the functions that show them. An options sheet puts a
 * security popup, a custom-port box with its port field and, for incoming accounts, an address
 * field into a record editor; AttachEditorsToModel binds them to the accounts' model by their
 * object names, and done() keeps the sheet open while a ticked box has an unacceptable port. The
 * add-account sheet lists the chosen program's accounts in an AccountSelectorListbox and follows
 * its Processing, gotList and SelectionChanged signals to drive the busy arrows and the Add
 * button; selectionsProcessed closes it. The AccountSheets functions make a sheet on the stack,
 * run it modally and return once it closes.
 */
#include "desktop/accountsheets.h"

#include "desktop/accountselector.h"
#include "desktop/boundcontrols.h"
#include "desktop/emailclientpopup.h"
#include "desktop/recordrect.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "retrieval/accountmodels.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Used both by the port validator and by the note that explains it, so the range and the text
// cannot drift apart.
constexpr int kHighestPort = 65535;

// Both mean TLS 1.2 or later today; the captions say so, and which choice the account once made.
const QStringList kIncomingSecurity = {
    QStringLiteral("Use SSL when possible"), QStringLiteral("Always use SSL"),
    QStringLiteral("Never use SSL"),
    QStringLiteral("Always use SSL (TLS 1.2 or later; was SSLv23)"),
    QStringLiteral("Always use SSL (TLS 1.2 or later; was TLSv1)")};
// The first three captions, which pair in order with the outgoing tags 2, 1, 0; tags 3 and 4 exist
// only for incoming accounts.
const QStringList kOutgoingSecurity = kIncomingSecurity.mid(0, 3);

// A mnemonic in the label's text (the "&" letter) moves focus to the buddy widget.
QLabel* buddyLabel(const QString& text, QWidget* buddy, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// The default button is pressed by Enter anywhere in the dialog.
QPushButton* defaultButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setDefault(true);
    return button;
}

} // namespace

// The object names set here are the keys that AttachEditorsToModel binds the editors to, so
// renaming one changes which field it edits.
AccountOptionsSheet::AccountOptionsSheet(const Layout& layout, QWidget* parent)
    : QDialog(parent), myEditor(new OVRecordRect(this)) {
    mySecurity = new OVPopupMenu(myEditor);
    mySecurity->setObjectName(QStringLiteral("ssl"));
    mySecurity->setValues(layout.securityRows);
    mySecurity->setRowTags(layout.securityTags);
    myCustomPort = new OVCheckbox(tr("Use custom &port:"), myEditor);
    myCustomPort->setObjectName(QStringLiteral("usecustomport"));
    myPort = new OVEditField(myEditor);
    myPort->setObjectName(QString::fromLatin1(layout.portKey));
    // The mask lets through up to five digits and the validator narrows that to 1..65535; for
    // example 70000 passes the mask but is not acceptable input, so done() refuses it.
    myPort->setMask(QStringLiteral("#####"));
    myPort->setValidator(new QIntValidator(1, kHighestPort, myPort));
    // Disabled until the box is ticked; edit() syncs it again once a record has been loaded.
    myPort->setEnabled(false);
    myPortNote = new QLabel(tr("Enter a port from 1 to %1.").arg(kHighestPort), myEditor);
    myPortNote->setObjectName(QStringLiteral("portNote"));
    myPortNote->hide();
    connect(myCustomPort, &QCheckBox::toggled, myPort, &QWidget::setEnabled);
    // Any change of the box hides a note that an earlier refused port left showing.
    connect(myCustomPort, &QCheckBox::toggled, myPortNote, &QWidget::hide);
    // The port is written right after DoneTyping; the box's choice goes over it then.
    connect(myPort, &OVEditField::DoneTyping, this, &AccountOptionsSheet::keepCustomPortChoice,
            Qt::QueuedConnection);

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(myCustomPort);
    portRow->addWidget(myPort);
    portRow->addStretch(1);
    auto* form = new QFormLayout(myEditor);
    form->addRow(buddyLabel(tr("P&rivacy:"), mySecurity, myEditor), mySecurity);
    form->addRow(portRow);
    form->addRow(myPortNote);
    // Only the incoming layout asks for the address field; IncomingOptionsSheet::addressField
    // dereferences its lookup and relies on this.
    if (layout.withAddress) {
        auto* address = new OVEditField(myEditor);
        address->setObjectName(QStringLiteral("emailaddress"));
        address->setMinimumWidth(240);
        form->addRow(buddyLabel(tr("&Email address:"), address, myEditor), address);
    }
    myDone = defaultButton(tr("Done"), this);
    myDone->setObjectName(QStringLiteral("done"));
    connect(myDone, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(myDone);
    auto* column = new QVBoxLayout(this);
    column->addWidget(myEditor);
    column->addLayout(buttons);
    // Runs last, once every named editor has been created.
    OVModelEditorGlobals::AttachEditorsToModel(*this, layout.model);
}

// With a null record the whole editor is disabled. The port field is re-derived from the box,
// because loading a record that leaves the box's state unchanged emits no toggled signal.
void AccountOptionsSheet::edit(const OVRecordPtr& record) {
    myEditor->setRecord(record);
    myEditor->setEnabled(record != nullptr);
    myPort->setEnabled(myCustomPort->isChecked());
}

// Without a record there is nothing to write. Otherwise the box's state is written only when it
// differs from the stored field. Example: the user ticks the box and types a port; writing the
// port lets the record reset "usecustomport" by its own rule, and this call sets it back to true.
void AccountOptionsSheet::keepCustomPortChoice() {
    if (!myEditor->record())
        return;
    if (myEditor->field(myCustomPort->OVkey()).toBool() != myCustomPort->isChecked())
        myEditor->setField(myCustomPort->OVkey(), myCustomPort->isChecked());
}

// An unticked box makes the port irrelevant, so only a ticked box needs a valid port.
bool AccountOptionsSheet::portAcceptable() const {
    return !myCustomPort->isChecked() || myPort->hasAcceptableInput();
}

// accept() and reject() both end here, so Done, Escape and closing the window are all held back
// while the port is invalid.
void AccountOptionsSheet::done(int result) {
    if (!portAcceptable()) {
        QApplication::beep();
        myPortNote->show();
        myPort->setFocus();
        return;
    }
    // Commits a port that was typed but not yet written. The direct call that follows writes the
    // box's choice now rather than leaving it to the queued slot after the sheet has closed.
    myPort->flushPending();
    keepCustomPortChoice();
    QDialog::done(result);
}

// ---------------------------------------------------------------------------------------------

IncomingOptionsSheet::IncomingOptionsSheet(QWidget* parent)
    : AccountOptionsSheet({AccountModels::accountsModel(),
                           "originalPort",
                           kIncomingSecurity,
                           {2, 1, 0, 3, 4},
                           true},
                          parent) {
    // The incoming sheet edits "originalPort" with all five security captions and the address
    // field; the outgoing one edits "port" with three captions and no address.
    setObjectName(QStringLiteral("incomingOptionsSheet"));
    editor().setObjectName(QStringLiteral("accountRect"));
}

// The field exists because the incoming layout sets withAddress; the lookup uses the name given in
// the base constructor.
OVEditField& IncomingOptionsSheet::addressField() const {
    return *findChild<OVEditField*>(QStringLiteral("emailaddress"));
}

OutgoingOptionsSheet::OutgoingOptionsSheet(QWidget* parent)
    : AccountOptionsSheet(
          {AccountModels::outgoingAccountsModel(), "port", kOutgoingSecurity, {2, 1, 0}, false},
          parent) {
    // Same sheet as the incoming one, bound to the outgoing accounts' model.
    setObjectName(QStringLiteral("outgoingOptionsSheet"));
}

// ---------------------------------------------------------------------------------------------

AddAccountSheet::AddAccountSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("addAccountSheet"));
    setWindowTitle(tr("Add Account"));
    myPrograms = new EmailClientPopup(this);
    myPrograms->setObjectName(QStringLiteral("EmailClientName"));
    auto* programLabel = buddyLabel(tr("Choose your email &program:"), myPrograms, this);
    myImport = new QRadioButton(tr("&Import accounts from your email program:"), this);
    myImport->setObjectName(QStringLiteral("importaccount"));
    // Importing is the default choice; creating a new account must be picked by the user.
    myImport->setChecked(true);
    mySelector = new AccountSelectorListbox(this);
    mySelector->setMinimumSize(360, 140);
    myInstructions = new QLabel(tr("Check off the accounts you want to import"), this);
    myInstructions->setObjectName(QStringLiteral("checkinstructions"));
    myInstructions->hide();
    myToggleAll = new QPushButton(tr("&Toggle All"), this);
    myToggleAll->setObjectName(QStringLiteral("toggleAll"));
    myToggleAll->setAutoDefault(false);
    // Stays disabled until a listing arrives with at least one row.
    myToggleAll->setEnabled(false);
    myBusy = new QProgressBar(this);
    myBusy->setObjectName(QStringLiteral("busyArrows"));
    // A 0..0 range makes the progress bar an indeterminate busy indicator rather than a
    // percentage.
    myBusy->setRange(0, 0);
    myBusy->setTextVisible(false);
    myBusy->setMaximumWidth(80);
    myBusy->hide();
    myCreate = new QRadioButton(tr("&Create a new account in Kestrix"), this);
    myCreate->setObjectName(QStringLiteral("createaccount"));
    myHelp = new QPushButton(tr("&Help"), this);
    myHelp->setObjectName(QStringLiteral("help"));
    myHelp->setAutoDefault(false);
    myHelp->hide();
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setAutoDefault(false);
    myAdd = defaultButton(tr("&Add Account"), this);
    myAdd->setObjectName(QStringLiteral("addAccount"));
    // enableAdd decides when the button becomes usable.
    myAdd->setEnabled(false);

    // Choosing a program from the popup switches to importing and lists that program's accounts.
    connect(myPrograms, &QComboBox::activated, this, [this] {
        myImport->setChecked(true);
        listChosenProgram();
    });
    // clicked, not toggled: clicking the import choice again starts a fresh listing.
    connect(myImport, &QRadioButton::clicked, this, &AddAccountSheet::listChosenProgram);
    // toggled fires both when create is picked and when it is left, so the Add state follows
    // either way.
    connect(myCreate, &QRadioButton::toggled, this, &AddAccountSheet::enableAdd);
    connect(mySelector, &AccountSelectorListbox::Processing, this, &AddAccountSheet::busyChanged);
    connect(mySelector, &AccountSelectorListbox::SelectionChanged, this,
            &AddAccountSheet::enableAdd);
    // An empty listing leaves Toggle All disabled.
    connect(mySelector, &AccountSelectorListbox::gotList, this, [this] {
        myToggleAll->setEnabled(mySelector->topLevelItemCount() > 0);
        enableAdd();
    });
    // The selector reports that the ticks have been applied, and the sheet closes with accept.
    connect(mySelector, &AccountSelectorListbox::selectionsProcessed, this, &QDialog::accept);
    // enableAdd re-counts the ticks after they have all been flipped.
    connect(myToggleAll, &QPushButton::clicked, this, [this] {
        mySelector->toggleAll();
        enableAdd();
    });
    connect(myAdd, &QPushButton::clicked, this, &AddAccountSheet::add);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* programRow = new QHBoxLayout;
    programRow->addWidget(programLabel);
    programRow->addWidget(myPrograms, 1);
    auto* listRow = new QHBoxLayout;
    listRow->addWidget(myInstructions);
    listRow->addStretch(1);
    listRow->addWidget(myBusy);
    listRow->addWidget(myToggleAll);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(myHelp);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(myAdd);
    auto* column = new QVBoxLayout(this);
    column->addLayout(programRow);
    column->addWidget(myImport);
    column->addWidget(mySelector, 1);
    column->addLayout(listRow);
    column->addWidget(myCreate);
    column->addLayout(buttons);
    // Binds the program popup, named "EmailClientName", to the settings model.
    OVModelEditorGlobals::AttachEditorsToModel(*this, CoreModels::SettingsModel());
    // The program the user chose last is listed at once.
    listChosenProgram();
}

// An empty function hides the button. Existing click connections to this sheet are removed first,
// so a second call replaces the help function instead of adding a second one.
void AddAccountSheet::setHelp(std::function<void(const QString& page)> help) {
    myHelp->setVisible(bool(help));
    disconnect(myHelp, &QPushButton::clicked, this, nullptr);
    if (help)
        connect(myHelp, &QPushButton::clicked, this,
                [help = std::move(help)] { help(QStringLiteral("index31.html")); });
}

// Add and Toggle All stay disabled until the new list arrives. When create is chosen, or the
// program is not a scripted client, an empty name makes the selector clear its list.
void AddAccountSheet::listChosenProgram() {
    myAdd->setEnabled(false);
    myToggleAll->setEnabled(false);
    if (!myImport->isChecked() || !myPrograms->isScriptedClient()) {
        mySelector->listAccounts({});
        return;
    }
    myInstructions->show();
    mySelector->listAccounts(myPrograms->clientName());
}

// The list is disabled while busy, so the ticks cannot change under a running listing or apply.
void AddAccountSheet::busyChanged(bool busy) {
    myBusy->setVisible(busy);
    mySelector->setEnabled(!busy);
    enableAdd();
}

// Example: with create chosen but a listing still running, ready is true yet the button stays
// disabled until the selector becomes idle.
void AddAccountSheet::enableAdd() {
    const bool ready =
        myCreate->isChecked() || (!mySelector->busy() && mySelector->NumberOfSelections() > 0);
    myAdd->setEnabled(ready && !mySelector->busy());
}

void AddAccountSheet::add() {
    if (myCreate->isChecked()) {
        createAccount();
        return;
    }
    // Disabled at once so a second click cannot start a second apply.
    myAdd->setEnabled(false);
    // The sheet closes once the ticks are applied.
    mySelector->processSelections();
}

// The new record is saved before it is opened, so the editor works on a stored account. The add
// sheet is hidden during editing and accepted only once the opener returns; the default path
// returns when the options sheet closes.
void AddAccountSheet::createAccount() {
    const auto account =
        std::dynamic_pointer_cast<AccountRecord>(AccountModels::accountsTable()->getNewRecord());
    account->save();
    hide();
    if (myOpener)
        myOpener(account);
    else
        AccountSheets::editIncomingOptions(account, parentWidget());
    accept();
}

// ---------------------------------------------------------------------------------------------

ProxyPortSheet::ProxyPortSheet(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("proxyPortSheet"));
    myPort = new QLineEdit(this);
    myPort->setObjectName(QStringLiteral("PopProxyPort"));
    myPort->setReadOnly(true);
    myPort->setMaxLength(5);
    // Wide enough for twice the width of five digits.
    myPort->setFixedWidth(myPort->fontMetrics().horizontalAdvance(QStringLiteral("99999")) * 2);
    // Without a settings model the field is left empty.
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    myPort->setText(settings
                        ? QString::fromStdString(
                              settings->value(std::string(SettingsKeys::POPProxyPort)).toString())
                        : QString());
    // The port text starts out selected, ready to be copied.
    myPort->selectAll();
    auto* explanation = new QLabel(
        tr("If you change the port, Kestrix will re-import all your account settings and restart "
           "the Kestrix Agent. We do not recommend changing this setting unless you are running "
           "other software that conflicts with the default Kestrix port"),
        this);
    explanation->setWordWrap(true);
    explanation->setMinimumWidth(360);
    auto* notYet = new QLabel(tr("Sorry, not implemented yet"), this);
    notYet->setObjectName(QStringLiteral("notImplemented"));
    auto* change = new QPushButton(tr("Change"), this);
    change->setObjectName(QStringLiteral("change"));
    change->setEnabled(false);
    auto* cancel = defaultButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* portRow = new QHBoxLayout;
    portRow->addWidget(buddyLabel(tr("POP3 Proxy listens on &port"), myPort, this));
    portRow->addWidget(myPort);
    portRow->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(notYet);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(change);
    auto* column = new QVBoxLayout(this);
    column->addLayout(portRow);
    column->addWidget(explanation);
    column->addLayout(buttons);
    myPort->setFocus();
}

// ---------------------------------------------------------------------------------------------

namespace AccountSheets {

// Window-modal only when there is a window to block; otherwise application-modal. exec() returns
// the dialog's result code once it closes.
int showWithin(QDialog& sheet, QWidget* window) {
    sheet.setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    return sheet.exec();
}

// Sheets are parented to the top-level window, even when given a child widget inside it.
QWidget* sheetParent(QWidget* window) {
    return window ? window->window() : nullptr;
}

// The sheet lives on the stack and is destroyed when this returns, after exec() has finished.
void editIncomingOptions(const AccountRecordPtr& account, QWidget* window) {
    IncomingOptionsSheet sheet(sheetParent(window));
    sheet.edit(account);
    showWithin(sheet, window);
}

void editOutgoingOptions(const OutAccountRecordPtr& account, QWidget* window) {
    OutgoingOptionsSheet sheet(sheetParent(window));
    sheet.edit(account);
    showWithin(sheet, window);
}

void showProxyPort(QWidget* window) {
    ProxyPortSheet sheet(sheetParent(window));
    showWithin(sheet, window);
}

// Both the opener and help may be empty; AddAccountSheet then falls back to the incoming options
// sheet and hides its Help button.
void addAccount(QWidget* window, AddAccountSheet::Opener opener,
                std::function<void(const QString& page)> help) {
    AddAccountSheet sheet(sheetParent(window));
    sheet.setOpener(std::move(opener));
    sheet.setHelp(std::move(help));
    showWithin(sheet, window);
}

} // namespace AccountSheets
