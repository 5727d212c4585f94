/*
 * Fills a two-column QTreeWidget from a MailboxRow tree. myEntries pairs every row with its item
 * in top-to-bottom order and is the one index shared by selection, key display and counting. load
 * rebuilds the items, the entries and a zeroed count per entry, then restores the saved expanded
 * and selected rows, which are numbered among visible rows only. refreshCounts hands each row that
 * needs a count to MailboxRowCountThread under its entry number. counted writes the result back by
 * that number and relabels the row, and countingFinished runs any recount asked for meanwhile. A
 * 100 ms timer polls Ctrl to show or hide the shortcut column.
 */
#include "desktop/mailboxlist.h"

#include "desktop/clientmodule.h"
#include "desktop/displayprefs.h"
#include "desktop/mailqueries.h"
#include "persistence/model.h"
#include "persistence/sqlitedatabase.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QKeySequence>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

constexpr int kLabelColumn = 0;
constexpr int kKeyColumn = 1;
constexpr int kKeyPollMs = 100;
const char* const kOpenRowsKey = "mailboxListOpenRows";
const char* const kSelRowKey = "mailboxListSelRow";

// The file of the e-mail database, for a connection of the counter's own; empty without one.
QString emailDatabaseFile() {
    // If any step is missing (no model, no io, or a database that is not SQLite), the name is
    // empty and refreshCounts counts nothing.
    const OVModelPtr model = OVModelGlobals::model("email");
    const OVIOManagerPtr io = model ? model->io() : nullptr;
    const auto* database = io ? dynamic_cast<const OVSQLiteDatabase*>(io->database()) : nullptr;
    return database ? database->file() : QString();
}

QIcon rowIcon(const MailboxRow& row) {
    const char* name = row.iconName();
    // Rows without their own icon name take the icon for their type code.
    if (*name == '\0')
        return ClientModule::EmailTypeToIcon(row.TypeCode());
    return QIcon(QStringLiteral(":/icons/%1.png").arg(QLatin1String(name)));
}

} // namespace

MailboxList::MailboxList(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("mailboxes"));
    setColumnCount(2);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(kLabelColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(kKeyColumn, QHeaderView::ResizeToContents);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &MailboxList::selectionChanged);
    connect(&myCounter, &MailboxRowCountThread::counted, this, &MailboxList::counted);
    connect(&myCounter, &MailboxRowCountThread::finished, this, &MailboxList::countingFinished);
    myKeyPoll = new QTimer(this);
    myKeyPoll->setInterval(kKeyPollMs);
    // Uses the hook when it is set, otherwise the live keyboard state. showKeys ignores ticks
    // where Ctrl did not change.
    connect(myKeyPoll, &QTimer::timeout, this, [this] {
        const Qt::KeyboardModifiers modifiers =
            myModifiers ? myModifiers() : QGuiApplication::queryKeyboardModifiers();
        showKeys(modifiers.testFlag(Qt::ControlModifier));
    });
    myKeyPoll->start();
}

MailboxList::~MailboxList() = default;

void MailboxList::setModifiers(std::function<Qt::KeyboardModifiers()> hook) {
    myModifiers = std::move(hook);
}

void MailboxList::load() {
    // myReloading keeps clear and restorePref from emitting MailboxRowChanged. The counter is
    // canceled because its entry numbers refer to the tree being dropped.
    myReloading = true;
    myCounter.cancel();
    clear();
    myEntries.clear();
    myRoot = std::make_unique<MailboxRow>(1);
    addRows(*myRoot, nullptr);
    // One count per entry, each 0, so shownLabel adds no suffix until a row is counted.
    myCounts.assign(myEntries.size(), 0);
    restorePref();
    // The new items' key column is empty; resetting the flag lets the next poll fill it if Ctrl is
    // held.
    myKeysShown = false;
    myReloading = false;
    // From here on, savePref and refreshCounts act.
    myLoaded = true;
}

void MailboxList::addRows(const MailboxRow& parent, QTreeWidgetItem* parentItem) {
    for (const auto& child : parent.children()) {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(this);
        item->setText(kLabelColumn, QString::fromStdString(child->label()));
        item->setIcon(kLabelColumn, rowIcon(*child));
        item->setTextAlignment(kKeyColumn, Qt::AlignRight | Qt::AlignVCenter);
        child->needsRecount = true;
        // Each row is pushed before its children, so the entries follow preorder, the order the
        // tree shows top to bottom.
        myEntries.push_back({child.get(), item});
        addRows(*child, item);
    }
}

std::vector<QTreeWidgetItem*> MailboxList::visibleItems() const {
    std::vector<QTreeWidgetItem*> items;
    for (const Entry& entry : myEntries) {
        bool shown = true;
        // A row is visible only when each ancestor is expanded. Its index in the result is the
        // number savePref stores.
        for (QTreeWidgetItem* parent = entry.item->parent(); parent; parent = parent->parent())
            shown = shown && parent->isExpanded();
        if (shown)
            items.push_back(entry.item);
    }
    return items;
}

int MailboxList::entryOf(const QTreeWidgetItem* item) const {
    const auto found = std::find_if(myEntries.begin(), myEntries.end(),
                                    [item](const Entry& entry) { return entry.item == item; });
    return found == myEntries.end() ? -1 : static_cast<int>(found - myEntries.begin());
}

// The stored numbers are those of the rows shown at the time, so expanding in rising order
// finds each row where it was.
void MailboxList::restorePref() {
    const QStringList open = QString::fromStdString(DisplayPrefs::value(kOpenRowsKey).toString())
                                 .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    std::vector<int> rows;
    for (const QString& text : open)
        if (bool ok = false; text.toInt(&ok), ok)
            rows.push_back(text.toInt());
    std::sort(rows.begin(), rows.end());
    // Example: with "1 5" stored, expanding row 1 (say Good, with three children) makes Borderline
    // row 5 in the recomputed list, just as it was when saved.
    for (const int row : rows) {
        const std::vector<QTreeWidgetItem*> items = visibleItems();
        if (row >= 0 && static_cast<std::size_t>(row) < items.size())
            items[static_cast<std::size_t>(row)]->setExpanded(true);
    }
    // The selection is read after every expansion, since its number counts the rows shown then. A
    // null or out-of-range value selects nothing.
    const OVVariant selected = DisplayPrefs::value(kSelRowKey);
    const int row = selected.isNull() ? -1 : selected.toInt();
    const std::vector<QTreeWidgetItem*> items = visibleItems();
    if (row >= 0 && static_cast<std::size_t>(row) < items.size())
        setCurrentItem(items[static_cast<std::size_t>(row)]);
}

void MailboxList::savePref() {
    // Before the first load there is no tree, and saving would overwrite the stored rows.
    if (!myLoaded)
        return;
    const std::vector<QTreeWidgetItem*> items = visibleItems();
    QStringList open;
    int selected = -1;
    for (std::size_t row = 0; row < items.size(); ++row) {
        // Only rows with children count as open; an expanded leaf is not stored.
        if (items[row]->childCount() > 0 && items[row]->isExpanded())
            open << QString::number(row);
        if (items[row]->isSelected())
            selected = static_cast<int>(row);
    }
    DisplayPrefs::setIfChanged(kOpenRowsKey, open.join(QLatin1Char(' ')).toStdString());
    DisplayPrefs::setIfChanged(kSelRowKey, selected);
}

const MailboxRow* MailboxList::selectedRow() const {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // The list allows a single selection, so the first selected item is the only one.
    const int entry = selected.isEmpty() ? -1 : entryOf(selected.first());
    return entry < 0 ? nullptr : myEntries[static_cast<std::size_t>(entry)].row;
}

bool MailboxList::selectTypeCode(int code) {
    for (const Entry& entry : myEntries) {
        if (entry.row->TypeCode() != code)
            continue;
        // Expands every ancestor so the row is visible before it is selected.
        for (QTreeWidgetItem* parent = entry.item->parent(); parent; parent = parent->parent())
            parent->setExpanded(true);
        setCurrentItem(entry.item);
        entry.item->setSelected(true);
        return true;
    }
    return false;
}

void MailboxList::selectionChanged() {
    if (myReloading)
        return;
    if (const MailboxRow* row = selectedRow())
        Q_EMIT MailboxRowChanged(row);
}

void MailboxList::showKeys(bool show) {
    if (show == myKeysShown)
        return;
    myKeysShown = show;
    for (const Entry& entry : myEntries) {
        // Converts the stored portable key text, such as "Ctrl+Shift+A", into the platform's own
        // notation. A row without a key shows an empty column.
        const QString key = QKeySequence(QString::fromStdString(entry.row->commandKey()),
                                         QKeySequence::PortableText)
                                .toString(QKeySequence::NativeText);
        entry.item->setText(kKeyColumn, show ? key : QString());
    }
}

QString MailboxList::shownLabel(const MailboxRow& row) const {
    QString label = QString::fromStdString(row.label());
    const auto found = std::find_if(myEntries.begin(), myEntries.end(),
                                    [&row](const Entry& entry) { return entry.row == &row; });
    if (found == myEntries.end())
        return label;
    const qint64 count = myCounts[static_cast<std::size_t>(found - myEntries.begin())];
    // Example: a Spam row counted at 12 shows "Spam (12)". A count of 0, or counts turned off,
    // shows the plain label.
    if (count >= 1 && !(myDontShowCounts && myDontShowCounts()))
        label += QStringLiteral(" (%1)").arg(count);
    return label;
}

void MailboxList::refreshCounts(bool all) {
    // Returns before marking anything when the tree is not loaded or counts are off.
    if (!myLoaded || (myDontShowCounts && myDontShowCounts()))
        return;
    if (all)
        for (const Entry& entry : myEntries)
            entry.row->needsRecount = true;
    // While a run is going, only the flag is set. The rows marked above stay marked, so the
    // recount after countingFinished picks them up.
    if (myCounter.running()) {
        myRecountPending = true;
        return;
    }
    const QString file = emailDatabaseFile();
    if (file.isEmpty())
        return;
    std::vector<MailboxRowCountThread::Job> jobs;
    for (std::size_t entry = 0; entry < myEntries.size(); ++entry) {
        const MailboxRow& row = *myEntries[entry].row;
        if (row.needsRecount)
            jobs.push_back({static_cast<int>(entry), MailQueries::countStatement(row)});
    }
    // The busy cursor and recounting(true) follow only when a run really started.
    if (jobs.empty() || !myCounter.start(file, std::move(jobs)))
        return;
    setCursor(Qt::BusyCursor);
    Q_EMIT recounting(true);
}

void MailboxList::trashEmptied() {
    for (const Entry& entry : myEntries)
        if (entry.row->TypeCode() == 99)
            entry.row->needsRecount = true;
    refreshCounts(false);
}

void MailboxList::counted(int entry, qint64 count) {
    // Ignores numbers outside the current entries.
    if (entry < 0 || static_cast<std::size_t>(entry) >= myEntries.size())
        return;
    const Entry& target = myEntries[static_cast<std::size_t>(entry)];
    myCounts[static_cast<std::size_t>(entry)] = count;
    // The mark is cleared only here, so rows a canceled run did not reach stay marked for the next
    // refreshCounts(false).
    target.row->needsRecount = false;
    target.item->setText(kLabelColumn, shownLabel(*target.row));
}

void MailboxList::countingFinished() {
    unsetCursor();
    Q_EMIT recounting(false);
    // The flag is reset before the recount, so a request made during that new run sets it again.
    if (std::exchange(myRecountPending, false))
        refreshCounts(false);
}
