// Desktop layer: the drawer of the main window ("mailboxesWin"), a dock on its left: the mailbox
// tree, the search field with its scope menu (kept in the display setting "searchField"), and
// "Show counts" (the display setting "showMailboxCounts"), which gives way to "Updating
// counts..." and a busy bar while counts are computed. Main thread only.
#pragma once

#include "desktop/mailqueries.h"

#include <QDockWidget>

class MailboxList;
class OVCheckbox;
class QActionGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QToolButton;

class MailboxDrawer final : public QDockWidget {
    Q_OBJECT
public:
    static constexpr const char* kCountsKey = "showMailboxCounts";

    explicit MailboxDrawer(QWidget* parent = nullptr);

    [[nodiscard]] MailboxList& mailboxes() const noexcept { return *myList; }
    [[nodiscard]] QLineEdit& searchField() const noexcept { return *mySearch; }
    [[nodiscard]] MailQueries::SearchScope searchScope() const;
    void setSearchScope(MailQueries::SearchScope scope);
    [[nodiscard]] bool showCounts() const;
    // Clears the search field, which cancels the search.
    void clearSearchField();

Q_SIGNALS:
    // The search text or its scope changed; an empty text cancels the search.
    void searchRequested(const QString& text, MailQueries::SearchScope scope);

private:
    void buildSearchRow(QWidget* parent);
    void buildCountsRow(QWidget* parent);
    void recounting(bool counting);
    void countsToggled();

    MailboxList* myList = nullptr;
    QLineEdit* mySearch = nullptr;
    QToolButton* myScopeButton = nullptr;
    QActionGroup* myScopes = nullptr;
    OVCheckbox* myShowCounts = nullptr;
    QLabel* myUpdatingText = nullptr;
    QProgressBar* myUpdatingSpinner = nullptr;
};
