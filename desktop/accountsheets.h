// Desktop layer: the small sheets of the account settings: the rarer options of an incoming and
// of an outgoing account, and the port of the local POP3 server.
//
// An options sheet edits one account in a record editor: its connection security ("ssl"), a
// port of its own ("usecustomport" with the port, which is enabled exactly while the box is
// ticked) and, for an incoming account, its e-mail address. The accounts' models save each
// change at once. Writing a port lets the record decide "usecustomport" by the port; the box
// then writes the user's choice back over it. A custom port outside 1 to 65535 keeps the sheet
// open with a note.
//
// Security tags: incoming 2, 1, 0, 3, 4 and outgoing 2, 1, 0. Tags 3 and 4 are kept for the
// accounts that hold them; both mean TLS 1.2 or later, and their captions say so.
//
// The add-account sheet takes accounts over from the user's e-mail program (the ticked rows of
// its account list, applied on "Add Account") or makes a new Kestrix account with the defaults,
// which is then opened for editing. Busy arrows turn while the list is at work; "Add Account" is
// enabled when a row is ticked, or for a new account.
//
// The proxy port sheet only shows the setting "POPProxyPort": changing the port from here is not
// offered (its "Change" stays disabled).
//
// Each edit/show function shows its sheet window-modally within the window (or as a window of
// its own without one) and returns once it closes. Main thread only.
#pragma once

#include "persistence/model.h"
#include "retrieval/accounts.h"
#include "retrieval/outaccounts.h"

#include <QDialog>

#include <functional>

class AccountSelectorListbox;
class EmailClientPopup;
class OVCheckbox;
class OVEditField;
class OVPopupMenu;
class OVRecordRect;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

class AccountOptionsSheet : public QDialog {
    Q_OBJECT
public:
    [[nodiscard]] OVRecordRect& editor() const noexcept { return *myEditor; }
    [[nodiscard]] OVPopupMenu& security() const noexcept { return *mySecurity; }
    [[nodiscard]] OVCheckbox& customPortBox() const noexcept { return *myCustomPort; }
    [[nodiscard]] OVEditField& portField() const noexcept { return *myPort; }
    [[nodiscard]] QPushButton& doneButton() const noexcept { return *myDone; }

    // Puts the record into the editor.
    void edit(const OVRecordPtr& record);

    void done(int result) override;

protected:
    struct Layout {
        OVModelPtr model;
        const char* portKey;
        QStringList securityRows;
        std::vector<OVVariant> securityTags;
        bool withAddress;
    };
    AccountOptionsSheet(const Layout& layout, QWidget* parent);

private:
    // The box's choice, written after the record's own rule for the port.
    void keepCustomPortChoice();
    [[nodiscard]] bool portAcceptable() const;

    OVRecordRect* myEditor;
    OVPopupMenu* mySecurity;
    OVCheckbox* myCustomPort;
    OVEditField* myPort;
    QLabel* myPortNote;
    QPushButton* myDone;
};

class IncomingOptionsSheet : public AccountOptionsSheet {
    Q_OBJECT
public:
    explicit IncomingOptionsSheet(QWidget* parent = nullptr);
    [[nodiscard]] OVEditField& addressField() const;
};

class OutgoingOptionsSheet : public AccountOptionsSheet {
    Q_OBJECT
public:
    explicit OutgoingOptionsSheet(QWidget* parent = nullptr);
};

class AddAccountSheet : public QDialog {
    Q_OBJECT
public:
    using Opener = std::function<void(const AccountRecordPtr& account)>;

    explicit AddAccountSheet(QWidget* parent = nullptr);

    [[nodiscard]] EmailClientPopup& programs() const noexcept { return *myPrograms; }
    [[nodiscard]] AccountSelectorListbox& selector() const noexcept { return *mySelector; }
    [[nodiscard]] QRadioButton& importChoice() const noexcept { return *myImport; }
    [[nodiscard]] QRadioButton& createChoice() const noexcept { return *myCreate; }
    [[nodiscard]] QPushButton& toggleAllButton() const noexcept { return *myToggleAll; }
    [[nodiscard]] QPushButton& addButton() const noexcept { return *myAdd; }
    [[nodiscard]] QProgressBar& busyArrows() const noexcept { return *myBusy; }

    // How a new account is opened for editing; its incoming options sheet when none is given.
    void setOpener(Opener opener) { myOpener = std::move(opener); }
    // The help button opens the page through it; without one there is no help button.
    void setHelp(std::function<void(const QString& page)> help);

private:
    void listChosenProgram();
    void busyChanged(bool busy);
    void enableAdd();
    void add();
    void createAccount();

    EmailClientPopup* myPrograms;
    QRadioButton* myImport;
    AccountSelectorListbox* mySelector;
    QLabel* myInstructions;
    QPushButton* myToggleAll;
    QProgressBar* myBusy;
    QRadioButton* myCreate;
    QPushButton* myHelp;
    QPushButton* myAdd;
    Opener myOpener;
};

class ProxyPortSheet : public QDialog {
    Q_OBJECT
public:
    explicit ProxyPortSheet(QWidget* parent = nullptr);
    [[nodiscard]] QLineEdit& portField() const noexcept { return *myPort; }

private:
    QLineEdit* myPort;
};

namespace AccountSheets {

// Shows the sheet window-modally within the window (application-modal without one) and answers
// its result once it closes.
int showWithin(QDialog& sheet, QWidget* window);
// The window's top-level window, which a sheet within it has as its parent.
[[nodiscard]] QWidget* sheetParent(QWidget* window);

// The incoming account's options; the account's model saves each change.
void editIncomingOptions(const AccountRecordPtr& account, QWidget* window);
// The outgoing account's options.
void editOutgoingOptions(const OutAccountRecordPtr& account, QWidget* window);
void showProxyPort(QWidget* window);
// The add-account sheet; the opener and help as AddAccountSheet takes them.
void addAccount(QWidget* window, AddAccountSheet::Opener opener = {},
                std::function<void(const QString& page)> help = {});

} // namespace AccountSheets
