// Desktop layer: the message list of the main window ("mailListbox"): the messages of the
// selected mailbox row or of a search, from the table "email", loaded on a worker a thousand rows
// at a time. Each view (by the row's id) keeps its sort and scroll positions in the display
// settings "SortColumn-", "SortDirection-", "ScrollY-" and "ScrollX-" + id. A reload keeps the
// selection and the scroll positions; the list reloads when the trash is emptied or old mail is
// trashed, and follows the record events of the messages it may show. Main thread only.
#pragma once

#include "desktop/mailqueries.h"
#include "desktop/querylistbox.h"

#include <QString>

#include <optional>
#include <vector>

class MailboxRow;

class MailList final : public OVQueryListbox {
    Q_OBJECT
public:
    enum Column { Score, Online, Deliver, From, Subject, Received, To, Status, AccountID };

    explicit MailList(QWidget* parent = nullptr);
    ~MailList() override;

    // Binds the list to the model "email" and restores the column widths.
    void openList();

    // Shows the row's messages (or, with a search scoped "Selected", searches in it again).
    void selectedMailbox(const MailboxRow* row);
    [[nodiscard]] const MailboxRow* selectedMailboxRow() const noexcept { return myMailbox; }
    // Searches for the text in the scope; an empty text ends the search.
    void search(const QString& text, MailQueries::SearchScope scope);
    [[nodiscard]] bool searchShown() const noexcept { return mySearchShown; }
    [[nodiscard]] MailQueries::SearchScope searchScope() const noexcept { return myScope; }
    [[nodiscard]] bool TrashFolderIsSelected() const;
    // Runs the current query again, keeping the selection and the scroll positions.
    void reload();
    // Shows the message as the current query does: added, refreshed, or gone when it left the
    // view.
    void refreshRow(std::int64_t id);

    // The account is proxied (hook for tests; the accounts model by default).
    void setAccountProxied(std::function<bool(std::int64_t)> hook) {
        myAccountProxied = std::move(hook);
    }
    [[nodiscard]] bool accountProxied(std::int64_t accountID) const;

    void handleOVEvent(const OVEventPtr& event, OVBroadcasterInterface* broadcaster) override;

Q_SIGNALS:
    void selectedMailboxChanged();
    void reloaded();
    void trashEmptied();

private:
    struct Restore {
        std::vector<std::int64_t> selected;
        int scrollX = 0;
        int scrollY = 0;
        bool announce = false;
    };

    [[nodiscard]] OVStatement condition() const;
    void runQuery(std::optional<Restore> restore);
    void reloadQuietly(bool announce);
    void queryDone();
    void handleMailEvent(const OVEventPtr& event);
    bool sortPressed(int column);
    void storeScroll();
    [[nodiscard]] std::vector<std::int64_t> selectedIDs() const;

    const MailboxRow* myMailbox = nullptr;
    bool mySearchShown = false;
    std::string mySearchText;
    MailQueries::SearchScope myScope = MailQueries::SearchScope::AllButTrash;
    std::optional<Restore> myRestore;
    std::function<bool(std::int64_t)> myAccountProxied;
};
