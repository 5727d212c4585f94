/*
 * Builds the floating "No Email Accounts" note: a plain-text warning above a button box whose
 * accept button runs the callback given at construction. The note deletes itself when closed. The
 * accept button closes it only when the callback reports that the preferences opened.
 */
#include "desktop/noaccountsnote.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

NoAccountsNote::NoAccountsNote(std::function<bool()> openPreferences, QWidget* parent)
    : QDialog(parent, Qt::Tool), myOpenPreferences(std::move(openPreferences)) {
    setObjectName(QStringLiteral("NoAccountsNote"));
    setWindowTitle(QStringLiteral("No Email Accounts"));
    // Closing deletes the note, so any pointer to it is dangling once it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    // It floats beside the main window, which keeps the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("Kestrix Warning: No email accounts are enabled. You "
                                           "can add, enable and disable accounts in the "
                                           "Preferences Window"),
                            this);
    text->setWordWrap(true);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* open = buttons->addButton(QStringLiteral("&Open Preferences Window"),
                                           QDialogButtonBox::AcceptRole);
    open->setDefault(true);
    // With no callback the button can't be pressed. The handler below still checks for a null
    // callback before calling it.
    open->setEnabled(bool(myOpenPreferences));
    buttons->addButton(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // The note is accepted and closed only when the callback returns true. If opening the
    // preferences fails, the note stays up.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (myOpenPreferences && myOpenPreferences())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}
