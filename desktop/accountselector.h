// Desktop layer: the list of one e-mail program's accounts, to take them over as Kestrix
// accounts. Each row has a box, the account's type and its name, and stands for the program's
// account (MailClientAccount).
//
// Listing asks the program's script for its accounts on a worker thread (the script may take its
// time) and only then fills the list on the main thread: a row for each account that is no
// Kestrix account yet, or for every account when existing ones are shown; a row is ticked when
// its Kestrix account exists and is enabled. Listing never changes a Kestrix account.
//
// A Kestrix account belongs to the program's account when it carries the account's id and the
// program's name (ids such as "account1" repeat between programs).
//
// Applying the ticks (only after the user changed some) runs on the main thread, behind the
// busy arrows: the accounts' records are the main thread's (their listeners, such as the
// windows' account watchers, are main-thread only), and saving one runs the program's script
// and may ask the keyring in the same call. A ticked row's account is taken over (made when
// missing, enabled) and saved, a POP3 one by switching the program over to the local POP3
// server (when the program refuses the switch, the account is not taken over: both would empty
// the mailbox); an unticked row's Kestrix account is removed, after its program was switched
// back. A row that fails is logged and the others are still done.
//
// Processing(true) is raised when the work starts (for a listing: its first worker), and
// Processing(false) once it is done (the last worker's result taken); the answer of a listing
// that a newer one replaced is dropped. Main thread only, except the listing workers, which touch
// nothing of the list.
#pragma once

#include "localmail/mailclient.h"
#include "localmail/mailclientaccount.h"
#include "retrieval/accounts.h"

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QThread;

class AccountSelectorListbox : public QTreeWidget {
    Q_OBJECT
public:
    enum Column { CheckColumn = 0, TypeColumn = 1, NameColumn = 2 };

    explicit AccountSelectorListbox(QWidget* parent = nullptr);
    ~AccountSelectorListbox() override;

    [[nodiscard]] bool changed() const noexcept { return myChanged; }
    void setChanged(bool changed) noexcept { myChanged = changed; }
    [[nodiscard]] bool showExistingAccounts() const noexcept { return myShowExisting; }
    void setShowExistingAccounts(bool show) noexcept { myShowExisting = show; }
    [[nodiscard]] bool busy() const noexcept { return !myWorkers.empty() || myApplying; }

    // Empties the list and lists the program's accounts (none without a program); gotList once
    // they are in.
    void listAccounts(const QString& program);
    // Applies the ticks when the user changed some; selectionsProcessed once done, soon after
    // the call (at once when there was nothing to do).
    void processSelections();
    [[nodiscard]] int NumberOfSelections() const;
    // Every box becomes the opposite of the first row's; the list counts as changed.
    void toggleAll();

    [[nodiscard]] const MailClientAccount& accountOfRow(int row) const {
        return myAccounts.at(std::size_t(row));
    }
    [[nodiscard]] bool isChecked(int row) const;
    // As the user's click does.
    void setChecked(int row, bool checked);

    // The Kestrix account of the program's account; null when there is none. Unchanged.
    [[nodiscard]] static AccountRecordPtr existingAccount(const MailClientAccount& account,
                                                          const std::string& program);
    // The Kestrix account of the program's account. An existing one is enabled (not saved).
    // Without one: null, or with create a new, unsaved one made from the program's account.
    [[nodiscard]] static AccountRecordPtr KXAccountFromCAccount(const MailClientAccount& account,
                                                                bool create, MailClientAS& program);

Q_SIGNALS:
    void Processing(bool busy);
    void gotList();
    void SelectionChanged();
    void selectionsProcessed();

private:
    // Runs the work on a worker; finished runs on the main thread afterwards, unless the list is
    // gone by then.
    void runInBackground(std::function<void()> work, std::function<void()> finished);
    void showAccounts(const std::vector<MailClientAccount>& accounts);
    void boxClicked(QTreeWidgetItem* item, int column);

    std::vector<MailClientAccount> myAccounts;
    std::string myProgram;
    std::vector<std::unique_ptr<QThread>> myWorkers;
    unsigned myListing = 0; // a newer listing makes the older one's answer void
    bool myChanged = false;
    bool myShowExisting = false;
    bool myFilling = false;
    bool myApplying = false;
};
