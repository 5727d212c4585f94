/*
 * Builds and runs the error dialog that the fetch and send windows share. The constructor lays out
 * an icon, a heading, the message and solution texts, an account editor with its test row, Back
 * and Forward, and the bottom buttons. showError appends an error that the subclass builds,
 * attaches the editor to the accounts model and shows the newest entry through goToError, which
 * refills the title, editor, texts and buttons. The subclass supplies the model, the error objects
 * and the settings test. When the kind names a position, the window's position is restored on show
 * and saved on hide.
 */
#include "desktop/accounterrorwindow.h"

#include "desktop/boundcontrols.h"
#include "desktop/errorwindow.h"
#include "desktop/recordrect.h"
#include "desktop/windowbounds.h"
#include "desktop/windowhider.h"
#include "persistence/database.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

QPushButton* makeButton(const QString& text, const char* name, QWidget* parent) {
    auto* made = new QPushButton(text, parent);
    made->setObjectName(QLatin1String(name));
    // Without auto-default, focus never makes a button the default, so Return always goes to Done,
    // which is set as default below.
    made->setAutoDefault(false);
    return made;
}

QLabel* makeText(const char* name, QWidget* parent) {
    auto* text = new QLabel(parent);
    text->setObjectName(QLatin1String(name));
    // Plain text keeps a server message from being read as markup, and mouse selection lets the
    // text be copied.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setMinimumWidth(440);
    return text;
}

OVEditField* makeField(const char* key, QWidget* parent) {
    auto* field = new OVEditField(parent);
    field->setObjectName(QLatin1String(key));
    return field;
}

} // namespace

AccountErrorWindow::AccountErrorWindow(WindowHider& hider, Actions actions, const Kind& kind)
    : myHider(hider), myActions(std::move(actions)),
      myPositionName(QLatin1String(kind.positionName)) {
    setObjectName(QLatin1String(kind.objectName));
    build(kind);
}

AccountErrorWindow::~AccountErrorWindow() = default;

void AccountErrorWindow::build(const Kind& kind) {
    myIcon = new QLabel(this);
    myIcon->setObjectName(QStringLiteral("icon"));
    myIcon->setAlignment(Qt::AlignTop);
    // The icon uses the style's message-box icon size, so it matches standard message boxes.
    const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    myIcon->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxCritical, nullptr, this).pixmap(side, side));
    auto* heading = new QLabel(QLatin1String(kind.heading), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    myText = makeText("errordisplay", this);
    mySolution = makeText("solutions", this);

    myBack = makeButton(QStringLiteral("Back"), "back", this);
    myForward = makeButton(QStringLiteral("Forward"), "forward", this);
    connect(myBack, &QPushButton::clicked, this, &AccountErrorWindow::prevError);
    connect(myForward, &QPushButton::clicked, this, &AccountErrorWindow::nextError);

    QCheckBox* alertInBG = makeAlertInBackgroundBox(this);
    auto* options = makeButton(QStringLiteral("Options..."), "options", this);
    auto* help = makeButton(QStringLiteral("Help"), "help", this);
    auto* doneButton = makeButton(QStringLiteral("Done"), "done", this);
    doneButton->setDefault(true);
    // Each action is optional: when its function is empty, the button does nothing.
    connect(options, &QPushButton::clicked, this, [this] {
        if (myActions.showOptions)
            myActions.showOptions();
    });
    connect(help, &QPushButton::clicked, this, [this] {
        if (myActions.openHelp)
            myActions.openHelp(QLatin1String(kHelpPage));
    });
    // accept() goes through the overridden done(), so closing with Done also clears the errors.
    connect(doneButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* texts = new QVBoxLayout;
    texts->addWidget(heading);
    texts->addWidget(myText);
    texts->addWidget(mySolution);
    texts->addWidget(buildEditor(kind.enabledBox));
    texts->addLayout(buildTestRow());
    auto* top = new QHBoxLayout;
    top->addWidget(myIcon);
    top->addLayout(texts, 1);
    auto* moves = new QHBoxLayout;
    moves->addWidget(myBack);
    moves->addWidget(myForward);
    moves->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(alertInBG, 1);
    bottom->addWidget(options);
    bottom->addWidget(help);
    bottom->addWidget(doneButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(moves);
    layout->addLayout(bottom);
}

QWidget* AccountErrorWindow::buildEditor(bool enabledBox) {
    myEditor = new OVRecordRect(this);
    myEditor->setObjectName(QStringLiteral("AccountRect"));
    auto* form = new QFormLayout(myEditor);
    form->setContentsMargins(0, 0, 0, 0);
    form->addRow(QStringLiteral("User name:"), makeField("username", myEditor));
    form->addRow(QStringLiteral("Mail server:"), makeField("mailserver", myEditor));
    OVEditField* password = makeField("password", myEditor);
    password->setPasswordField(true);
    form->addRow(QStringLiteral("Password:"), password);
    if (enabledBox) {
        auto* enabled =
            new OVCheckbox(QStringLiteral("Keep this account enabled in Kestrix"), myEditor);
        enabled->setObjectName(QStringLiteral("enabled"));
        form->addRow(enabled);
    }
    return myEditor;
}

QHBoxLayout* AccountErrorWindow::buildTestRow() {
    myTest = makeButton(QStringLiteral("Test Settings"), "testSettings", this);
    connect(myTest, &QPushButton::clicked, this, [this] { testSettings(); });
    // Busy arrows: a progress bar without a known end.
    myArrows = new QProgressBar(this);
    myArrows->setObjectName(QStringLiteral("testArrows"));
    // A range of 0 to 0 makes the bar a busy indicator with no percentage.
    myArrows->setRange(0, 0);
    myArrows->setTextVisible(false);
    myArrows->setMaximumWidth(myArrows->fontMetrics().height() * 4);
    myArrows->hide();
    myMoreOptions = makeButton(QStringLiteral("More options..."), "moreOptions", this);
    // Without a moreOptions action the button stays disabled; a click also needs a record in the
    // editor, because goToError sets none for a gone account.
    myMoreOptions->setEnabled(bool(myActions.moreOptions));
    connect(myMoreOptions, &QPushButton::clicked, this, [this] {
        if (myActions.moreOptions && myEditor->record())
            myActions.moreOptions(*this, myEditor->record());
    });
    auto* row = new QHBoxLayout;
    row->addWidget(myTest);
    row->addWidget(myArrows);
    row->addStretch(1);
    row->addWidget(myMoreOptions);
    return row;
}

void AccountErrorWindow::attachEditor() {
    const OVModelPtr model = accountsModel();
    // Attaching is skipped when the editor already uses this model, so a series of errors attaches
    // only once; without a model the editor stays unattached.
    if (model && myEditor->model() != model)
        OVModelEditorGlobals::AttachEditorsToModel(*this, model);
}

// The model's record of the account; null for one that is gone.
std::shared_ptr<MailAccountRecord> AccountErrorWindow::accountOf(std::int64_t accountID) const {
    const OVModelPtr model = accountsModel();
    try {
        // A database error during the lookup counts as a gone account, so the error still shows,
        // with the editor disabled.
        return model ? model->value(accountID).toObject<MailAccountRecord>() : nullptr;
    } catch (const OVDatabaseException&) {
        return nullptr;
    }
}

void AccountErrorWindow::showError(std::int64_t accountID, const std::string& message, int number) {
    myErrors.push_back(makeError(accountOf(accountID), message, number));
    // Hiding first runs hideEvent, which saves the position, before the hider is asked to show the
    // window again.
    hide();
    attachEditor();
    // The newest error is shown, so with three errors the title reads "Error 3 of 3: ..." and
    // Forward is disabled.
    goToError(count() - 1);
    myHider.showAsError(*this);
}

const ServerError* AccountErrorWindow::shownError() const {
    return myCurrent >= 0 ? myErrors[std::size_t(myCurrent)].get() : nullptr;
}

void AccountErrorWindow::goToError(int index) {
    // Out of range covers Back on the first error, Forward on the last one, and every index when
    // the list is empty.
    if (index < 0 || index >= count()) {
        QApplication::beep();
        return;
    }
    myCurrent = index;
    const ServerError& error = *myErrors[std::size_t(index)];
    // With a single error the title drops the counter and both move buttons are hidden.
    const bool several = count() > 1;
    setWindowTitle(several ? QStringLiteral("Error %1 of %2: %3")
                                 .arg(index + 1)
                                 .arg(count())
                                 .arg(error.description())
                           : QStringLiteral("Error: %1").arg(error.description()));
    myEditor->setRecord(error.account());
    myEditor->setEnabled(error.account() != nullptr);
    myText->setText(error.time() + QStringLiteral("\n\n") + error.fullMessage());
    mySolution->setText(error.solution());
    myBack->setVisible(several);
    myForward->setVisible(several);
    myBack->setEnabled(index > 0);
    myForward->setEnabled(index < count() - 1);
}

void AccountErrorWindow::showEvent(QShowEvent* event) {
    if (!myPositionName.isEmpty())
        OVModelEditorGlobals::setPosition(*this, myPositionName);
    QDialog::showEvent(event);
}

void AccountErrorWindow::hideEvent(QHideEvent* event) {
    if (!myPositionName.isEmpty())
        OVModelEditorGlobals::savePosition(*this, myPositionName);
    QDialog::hideEvent(event);
}

// Clearing before the base done() makes the next showError start a new list, and the editor keeps
// no account record after closing.
void AccountErrorWindow::done(int result) {
    myErrors.clear();
    myCurrent = -1;
    myEditor->setRecord(nullptr);
    QDialog::done(result);
}
