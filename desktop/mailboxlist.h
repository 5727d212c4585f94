// Desktop layer: the mailbox tree of the drawer ("mailboxes"). It shows MailboxRow's tree, keeps
// the expanded rows and the selected row in the display settings "mailboxListOpenRows" and
// "mailboxListSelRow" (row numbers as the list shows them, top to bottom), shows each row's
// shortcut while Ctrl is held, and adds each row's message count to its label, counted on a
// worker (MailboxRowCountThread). Main thread only.
#pragma once

#include "desktop/mailboxcounts.h"
#include "desktop/mailboxrow.h"

#include <QTreeWidget>

#include <functional>
#include <memory>
#include <vector>

class QTimer;

class MailboxList final : public QTreeWidget {
    Q_OBJECT
public:
    explicit MailboxList(QWidget* parent = nullptr);
    ~MailboxList() override;

    // Builds the tree anew and restores the expanded and selected rows; counts are allowed
    // afterwards.
    void load();
    // Writes the expanded and selected rows, each setting only when it changed.
    void savePref();

    [[nodiscard]] const MailboxRow& root() const noexcept { return *myRoot; }
    [[nodiscard]] const MailboxRow* selectedRow() const;
    // Selects the first row (top to bottom, children included) of the type code; false when no
    // row has it.
    bool selectTypeCode(int code);
    // The label the row shows: with " (n)" when counts are shown and it has n >= 1 messages.
    [[nodiscard]] QString shownLabel(const MailboxRow& row) const;

    // Hooks: whether counts are off, and the keyboard's modifiers (polled for Ctrl).
    void setDontShowCounts(std::function<bool()> hook) { myDontShowCounts = std::move(hook); }
    void setModifiers(std::function<Qt::KeyboardModifiers()> hook);
    // Counts the rows that need it (all of them with `all`) unless counts are off, the tree is
    // not loaded or a count already runs.
    void refreshCounts(bool all);
    // After the trash was emptied: only the trash row is counted again.
    void trashEmptied();
    [[nodiscard]] bool counting() const noexcept { return myCounter.running(); }
    void cancelCounting() { myCounter.cancel(); }

Q_SIGNALS:
    void MailboxRowChanged(const MailboxRow* row);
    void recounting(bool counting);

private:
    struct Entry {
        MailboxRow* row;
        QTreeWidgetItem* item;
    };

    void addRows(const MailboxRow& parent, QTreeWidgetItem* parentItem);
    [[nodiscard]] std::vector<QTreeWidgetItem*> visibleItems() const;
    [[nodiscard]] int entryOf(const QTreeWidgetItem* item) const;
    void restorePref();
    void showKeys(bool show);
    void counted(int entry, qint64 count);
    void countingFinished();
    void selectionChanged();

    std::unique_ptr<MailboxRow> myRoot;
    std::vector<Entry> myEntries; // every row, top to bottom
    std::vector<qint64> myCounts;
    MailboxRowCountThread myCounter;
    QTimer* myKeyPoll = nullptr;
    std::function<bool()> myDontShowCounts;
    std::function<Qt::KeyboardModifiers()> myModifiers;
    bool myLoaded = false;
    bool myReloading = false;
    bool myKeysShown = false;
    bool myRecountPending = false; // asked for while a count ran
};
