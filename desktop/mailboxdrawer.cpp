/*
 * Builds the drawer's three parts top to bottom and wires them together. The scope menu and the
 * search field emit searchRequested with the text and the scope, and the scope is also stored
 * under "searchField". The "Show counts" box, bound to the displayPrefs model, reloads and
 * recounts the list when toggled. The list's recounting signal swaps that box for the updating
 * label and busy bar. The list asks the drawer through a hook whether counts are off, and the hook
 * reads the box's current state.
 */
#include "desktop/mailboxdrawer.h"

#include "desktop/boundcontrols.h"
#include "desktop/displayprefs.h"
#include "desktop/mailboxlist.h"
#include "persistence/model.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const char* const kScopeKey = "searchField";
// The menu order of the scopes. Each action carries its scope as an int.
constexpr MailQueries::SearchScope kScopes[] = {MailQueries::SearchScope::Selected,
                                                MailQueries::SearchScope::AllButTrash,
                                                MailQueries::SearchScope::All};

} // namespace

MailboxDrawer::MailboxDrawer(QWidget* parent) : QDockWidget(tr("Mailboxes"), parent) {
    setObjectName(QStringLiteral("mailboxesWin"));
    // Ctrl+B and the toolbar open and close it.
    setFeatures(QDockWidget::NoDockWidgetFeatures);
    setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    auto* contents = new QWidget(this);
    // The layout must exist before the build helpers run, since they add to contents' layout.
    auto* layout = new QVBoxLayout(contents);
    // Top to bottom as Tab goes: the search, the counts, the tree.
    buildSearchRow(contents);
    buildCountsRow(contents);
    myList = new MailboxList(contents);
    myList->setDontShowCounts([this] { return !showCounts(); });
    layout->addWidget(myList, 1);
    setWidget(contents);
    connect(myList, &MailboxList::recounting, this, &MailboxDrawer::recounting);
}

void MailboxDrawer::buildSearchRow(QWidget* parent) {
    auto* canvas = new QWidget(parent);
    canvas->setObjectName(QStringLiteral("searchCanvas"));
    auto* row = new QHBoxLayout(canvas);
    row->setContentsMargins(0, 0, 0, 0);
    myScopeButton = new QToolButton(canvas);
    myScopeButton->setObjectName(QStringLiteral("searchMenu"));
    myScopeButton->setPopupMode(QToolButton::InstantPopup);
    myScopeButton->setAccessibleName(tr("Search in"));
    auto* menu = new QMenu(myScopeButton);
    // The action group is exclusive, so at most one scope is checked.
    myScopes = new QActionGroup(menu);
    for (const MailQueries::SearchScope scope : kScopes) {
        QAction* action = menu->addAction(tr(MailQueries::scopeName(scope)));
        action->setCheckable(true);
        action->setData(static_cast<int>(scope));
        myScopes->addAction(action);
    }
    myScopeButton->setMenu(menu);
    row->addWidget(myScopeButton);
    mySearch = new QLineEdit(canvas);
    mySearch->setObjectName(QStringLiteral("searchfield"));
    mySearch->setClearButtonEnabled(true);
    mySearch->setPlaceholderText(tr("Search"));
    row->addWidget(mySearch, 1);
    parent->layout()->addWidget(canvas);

    // Checks the stored scope without emitting searchRequested, since only triggered and
    // textChanged emit.
    setSearchScope(MailQueries::scopeNamed(DisplayPrefs::value(kScopeKey).toString()));
    // A scope the user picks is shown, stored by name, and searched at once with the current text.
    connect(myScopes, &QActionGroup::triggered, this, [this](QAction* action) {
        const auto scope = static_cast<MailQueries::SearchScope>(action->data().toInt());
        setSearchScope(scope);
        DisplayPrefs::setValue(kScopeKey, std::string(MailQueries::scopeName(scope)));
        Q_EMIT searchRequested(mySearch->text(), scope);
    });
    // Each edit, including the clear button's, searches again; an empty text cancels.
    connect(mySearch, &QLineEdit::textChanged, this,
            [this](const QString& text) { Q_EMIT searchRequested(text, searchScope()); });
}

void MailboxDrawer::buildCountsRow(QWidget* parent) {
    auto* row = new QHBoxLayout();
    myShowCounts = new OVCheckbox(tr("Show counts"), parent);
    myShowCounts->setObjectName(QStringLiteral("showMailboxCounts"));
    myShowCounts->setOVkey(kCountsKey);
    myShowCounts->setOVmodel(OVModelGlobals::model("displayPrefs"));
    OVModelEditorGlobals::OpenEditor(*myShowCounts);
    row->addWidget(myShowCounts);
    myUpdatingText = new QLabel(tr("Updating counts..."), parent);
    myUpdatingText->setObjectName(QStringLiteral("updatingText"));
    myUpdatingText->hide();
    row->addWidget(myUpdatingText);
    myUpdatingSpinner = new QProgressBar(parent);
    myUpdatingSpinner->setObjectName(QStringLiteral("updatingSpinner"));
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    myUpdatingSpinner->setRange(0, 0);
    myUpdatingSpinner->setTextVisible(false);
    myUpdatingSpinner->setMaximumWidth(40);
    myUpdatingSpinner->hide();
    row->addWidget(myUpdatingSpinner);
    row->addStretch(1);
    // addLayout is declared on QVBoxLayout, not QLayout, hence the cast; the constructor made the
    // layout a QVBoxLayout.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(row);
    connect(myShowCounts, &QCheckBox::toggled, this, &MailboxDrawer::countsToggled);
}

MailQueries::SearchScope MailboxDrawer::searchScope() const {
    const QAction* checked = myScopes->checkedAction();
    // When no action is checked, the scope is AllButTrash.
    return checked ? static_cast<MailQueries::SearchScope>(checked->data().toInt())
                   : MailQueries::SearchScope::AllButTrash;
}

void MailboxDrawer::setSearchScope(MailQueries::SearchScope scope) {
    for (QAction* action : myScopes->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(scope));
    myScopeButton->setText(tr(MailQueries::scopeName(scope)));
}

bool MailboxDrawer::showCounts() const {
    return myShowCounts->isChecked();
}

void MailboxDrawer::clearSearchField() {
    mySearch->clear();
}

void MailboxDrawer::recounting(bool counting) {
    // The box and the updating label with its bar take turns: one shows while the other hides.
    myShowCounts->setVisible(!counting);
    myUpdatingText->setVisible(counting);
    myUpdatingSpinner->setVisible(counting);
}

void MailboxDrawer::countsToggled() {
    // Saves the expanded and selected rows before load rebuilds the tree and restores them. The
    // rebuild drops every count from the labels. refreshCounts(true) then recounts every row, or
    // returns at once when the box was just unchecked.
    myList->savePref();
    myList->load();
    myList->refreshCounts(true);
}
