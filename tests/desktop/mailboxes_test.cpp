// The main window's drawer and message list on a seeded e-mail database: every mailbox row's
// codes and the messages it lists, searches with characters that mean something to SQL, sorting,
// the counts computed on a worker, and the rows and searches kept in the display settings.
#include "desktop/displayprefs.h"
#include "desktop/mailboxdrawer.h"
#include "desktop/mailboxlist.h"
#include "desktop/maillist.h"
#include "desktop/mainwindow.h"
#include "tests/support/desktopfixture.h"
#include "tests/support/seededmail.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

#include <algorithm>
#include <map>
#include <set>

namespace KestrixTest {
namespace {

using Ids = std::set<std::int64_t>;

using Message = SeededMessage;

class MailboxesTest : public DesktopTest {
protected:
    // The base fixture's SetUp runs first, then startApp, so every test below begins with the
    // program running and its main window built.
    void SetUp() override {
        DesktopTest::SetUp();
        startApp();
    }

    // Seeds one message into the database and returns the id the list later reports for it through
    // IDofRow.
    static std::int64_t add(const Message& message) { return addMessage(message); }

    MainWindow& window() { return myApp->mainWindow(); }
    MailList& list() { return window().mailList(); }
    MailboxDrawer& drawer() { return window().drawer(); }
    MailboxList& mailboxes() { return drawer().mailboxes(); }

    // Runs the action and waits until the list has loaded its rows.
    template <typename Action> void andWait(Action action) {
        // The spy is made before the action runs, so a QueryDone emitted while the action is still
        // running is caught too. Waiting also for loading() to go false keeps a test from reading
        // rows that are still coming in. The limit is ten seconds.
        QSignalSpy done(&list(), &OVQueryListbox::QueryDone);
        action();
        ASSERT_TRUE(waitFor([&] { return !done.isEmpty() && !list().loading(); }, 10000));
    }
    // The ids of the list's rows, gathered into a set, so comparisons ignore row order and a
    // repeated id counts once.
    [[nodiscard]] Ids listed() {
        Ids ids;
        for (int row = 0; row < list().rows().rowCount(); ++row)
            ids.insert(list().IDofRow(row));
        return ids;
    }
    // The text of one column for every row, top to bottom, so a test can check the order a sort
    // produced.
    [[nodiscard]] std::vector<std::string> column(int column) {
        std::vector<std::string> cells;
        for (int row = 0; row < list().rows().rowCount(); ++row)
            cells.push_back(list().rows().cell(row, column).toString());
        return cells;
    }
    // The tree's item of the row with the description (e.g. "Spam/Definite").
    [[nodiscard]] QTreeWidgetItem* item(const std::string& description) {
        // The iterator walks the widget's items in the same depth-first order as rows(), so both
        // advance one step per row and the item reached belongs to the row being compared. When
        // two rows share a description, the first one wins. With no match, a non-fatal failure is
        // recorded and null comes back.
        QTreeWidgetItemIterator it(&mailboxes());
        for (const MailboxRow* row : rows()) {
            if (row->Description() == description)
                return *it;
            ++it;
        }
        ADD_FAILURE() << "no row " << description;
        return nullptr;
    }
    // Every row of the tree, top to bottom.
    [[nodiscard]] std::vector<const MailboxRow*> rows() {
        // Parent before children, depth first, with the root itself left out. The lambda is held
        // in a std::function so that it can call itself.
        std::vector<const MailboxRow*> all;
        const std::function<void(const MailboxRow&)> walk = [&](const MailboxRow& parent) {
            for (const auto& child : parent.children()) {
                all.push_back(child.get());
                walk(*child);
            }
        };
        walk(mailboxes().root());
        return all;
    }
    // Finds the row by description, so for a description used twice (such as "Good
    // Email/Borderline ") this reaches only the first of them.
    void select(const std::string& description) { select(item(description)); }
    void select(QTreeWidgetItem* target) {
        // When the target is already current and selected, nothing is done. In every other case
        // the selection is changed inside andWait, so the call returns only once the list has
        // loaded that mailbox.
        if (mailboxes().currentItem() == target && target->isSelected())
            return; // shown already
        andWait([&] { mailboxes().setCurrentItem(target); });
    }
};

TEST_F(MailboxesTest, EveryRowHasItsCodesAndListsItsMessages) {
    // Each seed's subject is its name, so a failing comparison of ids can be traced back to a
    // seed. The second number is the folder, judging by the expectations: Trash (folder 2) lists
    // exactly the seeds ending in 2.
    std::map<std::string, std::int64_t> id;
    const std::vector<std::pair<std::string, Message>> seeded = {
        {"corrected good", {2, 1}},  {"definite good", {3, 1}},
        {"probable good", {4, 1}},   {"borderline good", {5, 1}},
        {"borderline spam", {7, 1}}, {"probable spam", {8, 1}},
        {"definite spam", {9, 1}},   {"corrected spam", {10, 1}},
        {"reported", {12, 1}},       {"delivered probable", {21, 1}},
        {"waiting", {30, 8}},        {"waiting trashed", {30, 2}},
        {"trashed spam", {9, 2}},    {"attachment", {3, 3}},
        {"unknown sender", {4, 6}},  {"large", {3, 7}},
        {"out", {22, 22}},           {"filed elsewhere", {3, 40}},
    };
    for (const auto& [name, message] : seeded) {
        Message named = message;
        named.subject = name;
        id[name] = add(named);
    }
    const auto ids = [&](std::initializer_list<const char*> names) {
        Ids out;
        for (const char* name : names)
            out.insert(id.at(name));
        return out;
    };
    // One expected tree row. `id` is the row's identifier: the children of Other Email share their
    // parent's, while every other row's equals its description.
    struct Row {
        std::string description;
        int typeCode;
        int folder;
        std::string id;
        Ids messages;
    };
    // Kept in one variable because "Good Email/Borderline " is expected twice: once under Good
    // Email and again under Borderline.
    const Ids goodBorderline = ids({"borderline good"});
    // Rows in tree order. The two borderline rows appear under their own parents and again as
    // children of Borderline. "filed elsewhere" (folder 40) shows only under Other Email and
    // "delivered probable" only under All Email. Trash rows show only under Trash.
    const std::vector<Row> expected = {
        {"All Email", 0, 1, "All Email",
         ids({"corrected good", "definite good", "probable good", "borderline good",
              "borderline spam", "probable spam", "definite spam", "corrected spam", "reported",
              "delivered probable", "waiting", "attachment", "unknown sender", "large", "out"})},
        {"Good Email", 1, 1, "Good Email",
         ids({"corrected good", "definite good", "probable good", "borderline good"})},
        {"Good Email/Definite", 3, 1, "Good Email/Definite",
         ids({"corrected good", "definite good"})},
        {"Good Email/Probable", 4, 1, "Good Email/Probable", ids({"probable good"})},
        {"Good Email/Borderline ", 5, 1, "Good Email/Borderline ", goodBorderline},
        {"Borderline/Borderline ", 6, 1, "Borderline/Borderline ",
         ids({"borderline good", "borderline spam"})},
        {"Good Email/Borderline ", 5, 1, "Good Email/Borderline ", goodBorderline},
        {"Spam/Borderline ", 7, 1, "Spam/Borderline ", ids({"borderline spam"})},
        {"Spam", 11, 1, "Spam",
         ids({"borderline spam", "probable spam", "definite spam", "corrected spam", "reported"})},
        {"Spam/Definite", 9, 1, "Spam/Definite",
         ids({"definite spam", "corrected spam", "reported"})},
        {"Spam/Probable", 8, 1, "Spam/Probable", ids({"probable spam"})},
        {"Spam/Borderline ", 7, 1, "Spam/Borderline ", ids({"borderline spam"})},
        {"Other Email", 20, 99, "Other Email",
         ids({"attachment", "unknown sender", "large", "out", "waiting", "filed elsewhere"})},
        {"Other Email/Attachments", 255, 3, "Other Email", ids({"attachment"})},
        {"Other Email/Unknown Senders", 255, 6, "Other Email", ids({"unknown sender"})},
        {"Other Email/Filtering", 30, 99, "Other Email", ids({"waiting"})},
        {"Other Email/Out", 255, 22, "Other Email", ids({"out"})},
        {"Trash", 99, 2, "Trash", ids({"waiting trashed", "trashed spam"})},
    };
    const std::vector<const MailboxRow*> tree = rows();
    // Checked with ASSERT, because the loop indexes expected[] by the tree's position and a
    // different count would misalign every row after the first difference.
    ASSERT_EQ(tree.size(), expected.size());
    QTreeWidgetItemIterator items(&mailboxes());
    for (std::size_t index = 0; index < tree.size(); ++index, ++items) {
        const MailboxRow& row = *tree[index];
        const Row& want = expected[index];
        SCOPED_TRACE(want.description + " (row " + std::to_string(index) + ")");
        EXPECT_EQ(row.Description(), want.description);
        EXPECT_EQ(row.TypeCode(), want.typeCode);
        EXPECT_EQ(row.folder(), want.folder);
        EXPECT_EQ(row.id(), want.id);
        // Selecting by item rather than by description reaches the second copy of each duplicated
        // row too. The next line checks that the list shows that very row object, not just one
        // with the same description.
        select(*items);
        ASSERT_EQ(list().selectedMailboxRow(), &row);
        EXPECT_EQ(listed(), want.messages);
    }
}

TEST_F(MailboxesTest, SearchTextIsLiteralInEachScope) {
    // The name is appended to the subject, so otherwise identical seeds such as "quote" and "quote
    // trashed" stay distinct messages.
    struct Seeded {
        const char* name;
        Message message;
    };
    std::map<std::string, std::int64_t> id;
    const std::vector<Seeded> seeded = {
        {"quote", {9, 1, "Pat O'Brien <pat@example.org>"}},
        {"quote trashed", {9, 2, "Pat O'Brien <pat@example.org>"}},
        {"no quote", {9, 1, "Pat OBrien <obrien@example.org>"}},
        {"percent", {3, 1, "a@example.org", "100% free"}},
        {"percent trashed", {3, 2, "a@example.org", "100% free"}},
        {"no percent", {9, 1, "a@example.org", "1000 free"}},
        {"underscore", {9, 1, "a@example.org", "Hi", "a_b@example.org"}},
        {"no underscore", {9, 1, "a@example.org", "Hi", "axb@example.org"}},
        {"backslash", {3, 1, "a@example.org", "back\\slash"}},
        {"no backslash", {9, 1, "a@example.org", "backslash"}},
    };
    for (const Seeded& row : seeded) {
        Message message = row.message;
        message.subject += std::string(" ") + row.name;
        id[row.name] = add(message);
    }
    // "Selected" scopes below are therefore Spam. The percent and backslash messages use the first
    // number 3, outside Spam, so they are not found there.
    select("Spam");
    struct Case {
        const char* text;
        MailQueries::SearchScope scope;
        std::vector<const char*> found;
    };
    using S = MailQueries::SearchScope;
    const std::vector<Case> cases = {
        {"o'brien", S::All, {"quote", "quote trashed"}},
        {"o'brien", S::AllButTrash, {"quote"}},
        {"o'brien", S::Selected, {"quote"}},
        {"100%", S::All, {"percent", "percent trashed"}},
        {"100%", S::AllButTrash, {"percent"}},
        {"100%", S::Selected, {}},
        {"a_b", S::All, {"underscore"}},
        {"a_b", S::AllButTrash, {"underscore"}},
        {"a_b", S::Selected, {"underscore"}},
        {"back\\slash", S::All, {"backslash"}},
        {"back\\slash", S::AllButTrash, {"backslash"}},
        {"back\\slash", S::Selected, {}},
    };
    for (const Case& c : cases) {
        // The scope is set before the text, so the search that typing starts already uses it.
        // Clearing after each case hides the search, so the next case starts from the plain
        // mailbox.
        SCOPED_TRACE(std::string(c.text) + " in " + MailQueries::scopeName(c.scope));
        drawer().setSearchScope(c.scope);
        andWait([&] { drawer().searchField().setText(QString::fromStdString(c.text)); });
        EXPECT_TRUE(list().searchShown());
        Ids want;
        for (const char* name : c.found)
            want.insert(id.at(name));
        EXPECT_EQ(listed(), want);
        andWait([&] { drawer().clearSearchField(); });
        EXPECT_FALSE(list().searchShown());
    }
    // The scope menu writes its choice where the next start reads it.
    auto* menu = drawer().findChild<QToolButton*>(QStringLiteral("searchMenu"))->menu();
    menu->actions().at(0)->trigger();
    EXPECT_EQ(DisplayPrefs::value("searchField").toString(), "Selected");
}

// In Selected scope the search follows a change of mailbox, and Good Email then shows only its own
// match. A search scoped to All is ended by changing mailbox: the field is emptied and the search
// is hidden.
TEST_F(MailboxesTest, AnotherMailboxEndsASearchUnlessItIsScopedToTheSelectedOne) {
    const std::int64_t good = add({3, 1, "x@example.org", "findme good"});
    const std::int64_t spam = add({9, 1, "x@example.org", "findme spam"});
    select("Spam");
    drawer().setSearchScope(MailQueries::SearchScope::Selected);
    andWait([&] { drawer().searchField().setText(QStringLiteral("findme")); });
    EXPECT_EQ(listed(), Ids({spam}));
    select("Good Email");
    EXPECT_TRUE(list().searchShown());
    EXPECT_EQ(listed(), Ids({good}));
    drawer().setSearchScope(MailQueries::SearchScope::All);
    // "findm" is a prefix of both subjects, so both messages are found in every mailbox.
    andWait([&] { drawer().searchField().setText(QStringLiteral("findm")); });
    EXPECT_EQ(listed(), Ids({good, spam}));
    select("Spam");
    EXPECT_FALSE(list().searchShown());
    EXPECT_TRUE(drawer().searchField().text().isEmpty());
}

TEST_F(MailboxesTest, ScoreSortsAsNumbersAndEachViewKeepsItsSort) {
    // Scores are seeded as text. As strings they would sort "10", "100", "2", so the ascending
    // order "2", "10", "100" shows the sort is numeric.
    for (const char* score : {"100", "2", "10"})
        add({9, 1, "s@example.org", std::string("score ") + score, "me@example.org", score});
    select("Spam");
    // The first click sorts ascending and the second descending. The choice is stored under keys
    // named after the view's description, with -1 for descending.
    andWait([&] { Q_EMIT list().header()->sectionClicked(MailList::Score); });
    EXPECT_EQ(column(MailList::Score), (std::vector<std::string>{"2", "10", "100"}));
    andWait([&] { Q_EMIT list().header()->sectionClicked(MailList::Score); });
    EXPECT_EQ(column(MailList::Score), (std::vector<std::string>{"100", "10", "2"}));
    EXPECT_EQ(DisplayPrefs::value("SortColumn-Spam").toInt(), 1);
    EXPECT_EQ(DisplayPrefs::value("SortDirection-Spam").toInt(), -1);
    // Another view has its own sort; coming back brings this one back.
    select("All Email");
    // All Email has nothing stored, and coming back to Spam restores its descending order from the
    // stored keys.
    EXPECT_TRUE(DisplayPrefs::value("SortColumn-All Email").isNull());
    select("Spam");
    EXPECT_EQ(column(MailList::Score), (std::vector<std::string>{"100", "10", "2"}));
}

TEST_F(MailboxesTest, AReloadKeepsTheSelectionAndFollowsTheDatabase) {
    std::vector<std::int64_t> ids;
    for (int n = 0; n < 5; ++n)
        ids.push_back(add({9, 1, "s@example.org", "spam " + std::to_string(n)}));
    select("Spam");
    // ids[1] is selected, then ids[3] is added with Select|Rows, so two separate rows end up
    // selected.
    list().selectRecord(ids[1]);
    list().selectionModel()->select(list().rows().index(list().rowOfID(ids[3]), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // A message trashed by another program is gone after the reload the agent asks for.
    EmailTable::registered()->database()->execute(
        {"UPDATE email SET folder = 2 WHERE emailid = ?", {ids[0]}});
    // The UPDATE goes straight to the database, bypassing the list, so only the re-query started
    // by reload() can show that ids[0] moved to folder 2 and left Spam.
    QSignalSpy reloaded(&list(), &MailList::reloaded);
    list().reload();
    ASSERT_TRUE(waitFor([&] { return !reloaded.isEmpty(); }, 10000));
    EXPECT_EQ(listed(), Ids(ids.begin() + 1, ids.end()));
    // The selection is compared by id, so the check holds whether or not the removal shifted the
    // row positions.
    std::set<std::int64_t> selected;
    for (const int row : list().selectedRows())
        selected.insert(list().IDofRow(row));
    EXPECT_EQ(selected, Ids({ids[1], ids[3]}));
}

TEST_F(MailboxesTest, CountsComeFromAWorkerOnlyWithShowCounts) {
    // Three messages in Spam and folder 1, one good message, and one spam message in folder 2 (the
    // Trash).
    for (int n = 0; n < 3; ++n)
        add({9, 1});
    add({3, 1});
    add({9, 2});
    auto* showCounts = drawer().findChild<QCheckBox*>(QStringLiteral("showMailboxCounts"));
    auto* updating = drawer().findChild<QLabel*>(QStringLiteral("updatingText"));
    ASSERT_FALSE(showCounts->isChecked());
    // With the box unticked, a refresh does not start a worker and the labels stay plain.
    mailboxes().refreshCounts(true);
    EXPECT_FALSE(mailboxes().counting());
    EXPECT_EQ(item("Spam")->text(0), "Spam");

    QSignalSpy recounting(&mailboxes(), &MailboxList::recounting);
    // click() returns before the worker finishes. Meanwhile the labels are unchanged, the
    // "updating" label replaces the check box, and the two swap back when counting ends.
    showCounts->click();
    // The counts are not there when ticking returns: a worker computes them meanwhile.
    ASSERT_TRUE(mailboxes().counting());
    EXPECT_EQ(item("Spam")->text(0), "Spam");
    EXPECT_FALSE(updating->isHidden());
    EXPECT_TRUE(showCounts->isHidden());
    ASSERT_TRUE(waitFor([&] { return !mailboxes().counting(); }, 10000));
    EXPECT_EQ(item("Spam")->text(0), "Spam (3)");
    // A child's label shows only the last part of its description. A row with nothing in it shows
    // no "(0)".
    EXPECT_EQ(item("Spam/Definite")->text(0), "Definite (3)");
    EXPECT_EQ(item("Good Email")->text(0), "Good Email (1)");
    EXPECT_EQ(item("Trash")->text(0), "Trash (1)");
    EXPECT_EQ(item("Borderline/Borderline ")->text(0), "Borderline"); // none: no " (0)"
    EXPECT_TRUE(updating->isHidden());
    EXPECT_FALSE(showCounts->isHidden());
    EXPECT_TRUE(DisplayPrefs::value(MailboxDrawer::kCountsKey).toBool());

    // After the trash is emptied only the trash is counted again.
    add({9, 1});
    EmailTable::registered()->emptyTrash();
    ASSERT_TRUE(waitFor([&] { return item("Trash")->text(0) == "Trash"; }, 10000));
    ASSERT_TRUE(waitFor([&] { return !mailboxes().counting(); }, 10000));
    EXPECT_EQ(item("Spam")->text(0), "Spam (3)");
    // A reload of the list counts every row.
    QSignalSpy reloaded(&list(), &MailList::reloaded);
    list().reload();
    ASSERT_TRUE(waitFor([&] { return item("Spam")->text(0) == "Spam (4)"; }, 10000));
}

TEST_F(MailboxesTest, OpenRowsAndTheSelectionComeBackAndKeysShowWithCtrl) {
    // Only Spam is expanded, so the visible rows are All 0, Good 1, Borderline 2, Spam 3, Definite
    // 4, Probable 5. That gives open rows "3" and selected row 5.
    item("Spam")->setExpanded(true);
    select("Spam/Probable");
    mailboxes().savePref();
    // Rows as shown: All, Good, Borderline, Spam, Definite, Probable...
    EXPECT_EQ(DisplayPrefs::value("mailboxListOpenRows").toString(), "3");
    EXPECT_EQ(DisplayPrefs::value("mailboxListSelRow").toInt(), 5);
    // Expanding Good Email shows its three children at 2 to 4. Borderline moves to 5, Spam to 6
    // and Spam/Probable to 8. Open rows become "1 6", space-separated and counted over visible
    // rows.
    item("Good Email")->setExpanded(true);
    mailboxes().savePref();
    EXPECT_EQ(DisplayPrefs::value("mailboxListOpenRows").toString(), "1 6");
    EXPECT_EQ(DisplayPrefs::value("mailboxListSelRow").toInt(), 8);

    // load() reads back what savePref stored, restoring both open rows and the selection.
    mailboxes().load();
    EXPECT_TRUE(item("Good Email")->isExpanded());
    EXPECT_TRUE(item("Spam")->isExpanded());
    EXPECT_FALSE(item("Other Email")->isExpanded());
    ASSERT_NE(mailboxes().selectedRow(), nullptr);
    EXPECT_EQ(mailboxes().selectedRow()->Description(), "Spam/Probable");

    EXPECT_TRUE(item("Spam")->text(1).isEmpty());
    // The key column is filled in by waiting rather than at once. Only rows with a shortcut show
    // one, and in the platform's native form. Releasing Ctrl empties it again.
    myModifiers = Qt::ControlModifier;
    ASSERT_TRUE(waitFor([&] { return !item("Spam")->text(1).isEmpty(); }, 5000));
    EXPECT_EQ(item("Spam")->text(1),
              QKeySequence(QStringLiteral("Ctrl+Shift+S")).toString(QKeySequence::NativeText));
    EXPECT_EQ(item("All Email")->text(1),
              QKeySequence(QStringLiteral("Ctrl+Shift+A")).toString(QKeySequence::NativeText));
    EXPECT_TRUE(item("Spam/Definite")->text(1).isEmpty());
    myModifiers = Qt::NoModifier;
    ASSERT_TRUE(waitFor([&] { return item("Spam")->text(1).isEmpty(); }, 5000));
}

TEST_F(MailboxesTest, ViewItemsShowTheirMailboxAndTheDrawerToggles) {
    // This seed is in folder 6, so among these seeds only it appears under Other Email.
    const std::int64_t other = add({3, 6});
    window().show();
    window().showMailboxesDrawer(false);
    EXPECT_FALSE(DisplayPrefs::value("ShowMailboxesDrawer").toBool());
    // The menu item selects the Other Email row (code 20) and loads it even though the drawer is
    // hidden, and the drawer stays hidden.
    andWait([&] { myApp->choose(QStringLiteral("ControlsShowOtherMail")); });
    ASSERT_NE(mailboxes().selectedRow(), nullptr);
    EXPECT_EQ(mailboxes().selectedRow()->TypeCode(), 20);
    EXPECT_EQ(listed(), Ids({other}));
    EXPECT_TRUE(drawer().isHidden());
    // Each View item paired with the type code of the row it must select.
    const std::vector<std::pair<const char*, int>> items = {{"ControlsShowAllMail", 0},
                                                            {"ControlsShowAllGoodMail", 1},
                                                            {"ControlsShowAllBorderlineMail", 6},
                                                            {"ControlsShowAllSpam", 11},
                                                            {"ControlsShowTrash", 99}};
    for (const auto& [id, code] : items) {
        SCOPED_TRACE(id);
        andWait([&] { myApp->choose(QLatin1String(id)); });
        EXPECT_EQ(mailboxes().selectedRow()->TypeCode(), code);
    }
    // runEnabling updates the caption. While the drawer is hidden the item offers to show it, and
    // once shown it offers to hide it. '&' is removed so mnemonics do not matter.
    myApp->runEnabling();
    EXPECT_EQ(myApp->menus().action(QStringLiteral("ControlsShowMailboxes"))->text().remove('&'),
              "Show Mailboxes");
    myApp->choose(QStringLiteral("ControlsShowMailboxes"));
    EXPECT_FALSE(drawer().isHidden());
    EXPECT_TRUE(DisplayPrefs::value("ShowMailboxesDrawer").toBool());
    myApp->runEnabling();
    EXPECT_EQ(myApp->menus().action(QStringLiteral("ControlsShowMailboxes"))->text().remove('&'),
              "Hide Mailboxes");
    // Find opens the drawer on the search field; Clear Current Find empties it.
    window().showMailboxesDrawer(false);
    myApp->choose(QStringLiteral("ControlsFindMessage"));
    // The drawer opens later than the choice returns, so it is polled for.
    ASSERT_TRUE(waitFor([&] { return !drawer().isHidden(); }, 5000));
    andWait([&] { drawer().searchField().setText(QStringLiteral("Hello")); });
    myApp->runEnabling();
    EXPECT_TRUE(myApp->menus().action(QStringLiteral("ControlsClearCurrentFind"))->isEnabled());
    andWait([&] { myApp->choose(QStringLiteral("ControlsClearCurrentFind")); });
    EXPECT_TRUE(drawer().searchField().text().isEmpty());
    EXPECT_FALSE(list().searchShown());
}

} // namespace
} // namespace KestrixTest
